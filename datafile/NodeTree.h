#pragma once
// The in-memory form of an exchange data file: DataNode records held in hand-made doubly linked
// lists, each list walked through its own cursor `Current`. There are no iterators: a walk is
// Rewind, then CurrentNode and Advance until CurrentNode yields null.
//
// Nodes, links and lists come from the pool of their tree, a value that owns them: a node costs a few
// words, and dropping the pool frees the whole tree in one step. Texts are views: into the buffer the
// reader read the file into, or into the pool's text store for texts that were made or changed
// (StoreText). Every text stays valid until the last node of its pool is freed. All nodes, links and
// lists of one tree come from one pool; every operation that makes or frees one is given that pool.

#include <cstddef>
#include <memory>
#include <string_view>

struct NodeList;

struct PoolCells; // the slabs of nodes, links and lists, the text store and the read buffers

// The memory of one tree. Moving a pool moves everything in it; a pool is never copied.
struct NodePool {
    std::unique_ptr<PoolCells> Cells;

    NodePool();
    NodePool(NodePool&&) noexcept;
    NodePool& operator=(NodePool&&) noexcept;
    ~NodePool();
};

// One piece of the data file: a text node (Text, null Children) or a group node (one brace pair:
// empty Text, a Children list, and a Tag on the groups directly inside the outermost group).
struct DataNode {
    std::string_view Text;
    std::string_view Tag;
    NodeList* Children = nullptr; // owned; null for a text node
};

// One link of a NodeList; it owns its node.
struct NodeLink {
    NodeLink* Next = nullptr;
    NodeLink* Prev = nullptr;
    DataNode* Node = nullptr;
};

// A doubly linked list with a cursor; a new list has all three fields null.
struct NodeList {
    NodeLink* First = nullptr;
    NodeLink* Current = nullptr;
    NodeLink* Last = nullptr;
};

// A new, empty list from the pool; freed with FreeNodeList (or with the group node that owns it).
NodeList* NewNodeList(NodePool& pool);

// A new text node; `text` must stay valid while the node lives (see StoreText).
DataNode* NewTextNode(NodePool& pool, std::string_view text);

// A new group node owning `children` (never null, from the same pool), with the given tag. When memory
// runs out, `children` goes back to the pool before std::bad_alloc comes through.
DataNode* NewGroupNode(NodePool& pool, NodeList* children, std::string_view tag);

// Copies `text` into the pool's text store; the copy lives until the pool is empty again.
std::string_view StoreText(NodePool& pool, std::string_view text);

// Gives the pool a block of `size` bytes for texts that nodes will refer to (the reader reads the
// file into it); it is released with the rest of the pool.
char* ReserveTextBlock(NodePool& pool, std::size_t size);

// Gives a block from ReserveTextBlock back at once, before the pool is empty (a read that failed);
// no node may still refer into it. Null, or a block already released with the pool, does nothing.
void ReleaseTextBlock(NodePool& pool, char* block);

// Gives back at once every text that StoreText made; the store's first chunk stays for the texts to
// come. No live node may still refer to one of them, and no block from ReserveTextBlock may be held.
void ReleaseStoredTexts(NodePool& pool);

// Gives back everything the pool holds at once: every tree made from it is gone, and the pool is
// empty and ready for another.
void ReleasePool(NodePool& pool);

// Puts `node` after the last link; the new link becomes Current and Last (and First of an empty list).
// The link comes from `pool`, the pool of the list. When memory runs out, `node` goes back to the pool,
// with what it owns, before std::bad_alloc comes through.
void Append(NodePool& pool, NodeList& list, DataNode* node);

// The node of the Current link; null when Current is null.
DataNode* CurrentNode(const NodeList& list);

// The number of links, counted from First; the cursor does not move.
std::size_t Count(const NodeList& list);

// Current := First.
void Rewind(NodeList& list);

// Current := Current->Next, when Current is not null.
void Advance(NodeList& list);

// Unlinks the Current link (which must not be null) and frees it with its node and everything under
// it. The cursor then stands on the link before the removed one; when the first link was removed,
// on the new first link. Everything freed goes back to `pool`, the pool of the list.
void RemoveCurrent(NodePool& pool, NodeList& list);

// The first node from First on whose Tag equals `key` byte for byte; Current is left on its link.
// After a miss Current is null.
DataNode* FindByTag(NodeList& list, std::string_view key);

// Frees every link, node and nested list, and the list record itself, into `pool`. Null does nothing.
void FreeNodeList(NodePool& pool, NodeList* list);

// Nodes, links and lists of the pool now alive (for leak checks in tests).
std::size_t LiveNodeObjects(const NodePool& pool);
