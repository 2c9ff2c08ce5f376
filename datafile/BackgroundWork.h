#pragma once
// One piece of work at a time on a thread of its own, beside the thread that reads, judges and
// writes the data file: the writer hands it a full buffer to write, the reader the read of its next
// chunk. What the work needs is set before it is handed over, and what it leaves is read once it is
// awaited; the lock taken on both sides orders the two.

#include <condition_variable>
#include <mutex>
#include <thread>

struct BackgroundWork {
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread Thread;
    void (*Run)(void*) = nullptr;
    void* Context = nullptr;
    bool Started = false;
    bool Busy = false; // handed over, not yet done
    bool Ending = false;
    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork(); // ends the thread (EndBackgroundWork)
};

// Starts the thread, once; false when no thread can be started (the caller then does the work
// itself).
bool StartBackgroundWork(BackgroundWork& work);
// Hands `run(context)` to the thread, which must be started and idle (see AwaitBackgroundWork).
void HandBackgroundWork(BackgroundWork& work, void (*run)(void*), void* context);
// Waits until the work handed over is done; at once when none is.
void AwaitBackgroundWork(BackgroundWork& work);
// Ends the thread once the work handed over is done.
void EndBackgroundWork(BackgroundWork& work);
