#pragma once
// Shared by the implementations of the platform layer only.

// Makes the Russian digit grouping (0xA0 between groups of three) part of the global C++ locale.
void InstallRussianNumberFacet();
