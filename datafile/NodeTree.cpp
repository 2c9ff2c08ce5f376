// The node tree and its pool. Nodes, links and lists come from slabs of fixed-size cells with a free
// list each; texts made by StoreText come from a bump store; the reader's file buffers are blocks of
// their own. Everything is given back to the system at once when the last node, link or list of the
// pool is freed, or when the pool itself goes, so a tree costs a handful of allocations and its
// release is a few frees.
//
// Freeing walks the tree with an explicit stack of lists: a tree of any depth is freed without
// recursion. A whole data file's tree is not walked at all: its pool is released with it.

#include "datafile/NodeTree.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Fixed-size cells for one record type. Freed cells are chained through their first bytes.
template <typename Record> struct Slab {
    static constexpr std::size_t CellsPerChunk = 65536;
    static_assert(sizeof(Record) >= sizeof(void*), "a freed cell holds the next free cell");

    std::vector<unsigned char*> Chunks;
    unsigned char* FreeCells = nullptr;
    std::size_t UsedInLastChunk = CellsPerChunk;

    Record* Take() {
        unsigned char* cell = nullptr;
        if (FreeCells != nullptr) {
            cell = FreeCells;
            std::memcpy(&FreeCells, cell, sizeof FreeCells);
        } else {
            if (UsedInLastChunk == CellsPerChunk) {
                // The place for the chunk first: a chunk that was taken is never lost.
                Chunks.push_back(nullptr);
                Chunks.back() = static_cast<unsigned char*>(
                    ::operator new(CellsPerChunk * sizeof(Record), std::align_val_t(alignof(Record))));
                UsedInLastChunk = 0;
            }
            cell = Chunks.back() + UsedInLastChunk * sizeof(Record);
            ++UsedInLastChunk;
        }
        return new (cell) Record();
    }

    void Give(Record* record) {
        record->~Record();
        unsigned char* cell = reinterpret_cast<unsigned char*>(record);
        std::memcpy(cell, &FreeCells, sizeof FreeCells);
        FreeCells = cell;
    }

    void ReleaseAll() {
        for (unsigned char* chunk : Chunks)
            ::operator delete(chunk, std::align_val_t(alignof(Record)));
        Chunks.clear();
        Chunks.shrink_to_fit();
        FreeCells = nullptr;
        UsedInLastChunk = CellsPerChunk;
    }
};

// Texts copied by StoreText: bump allocation from chunks; long texts get a block of their own.
struct TextStore {
    static constexpr std::size_t ChunkSize = 64 * 1024;

    std::vector<char*> Blocks; // chunks, own blocks of long texts, and reserved blocks
    char* Free = nullptr;
    std::size_t FreeLeft = 0;

    char* NewBlock(std::size_t size) {
        // The place for the block first: a block that was taken is never lost.
        Blocks.push_back(nullptr);
        Blocks.back() = static_cast<char*>(::operator new(size == 0 ? 1 : size));
        return Blocks.back();
    }

    char* Take(std::size_t size) {
        if (size > ChunkSize / 4)
            return NewBlock(size);
        if (size > FreeLeft) {
            Free = NewBlock(ChunkSize);
            FreeLeft = ChunkSize;
        }
        char* result = Free;
        Free += size;
        FreeLeft -= size;
        return result;
    }

    bool Release(char* block) {
        for (std::size_t i = Blocks.size(); i-- > 0;) {
            if (Blocks[i] == block) {
                ::operator delete(block);
                Blocks.erase(Blocks.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    }

    void ReleaseAll() {
        for (char* block : Blocks)
            ::operator delete(block);
        Blocks.clear();
        Blocks.shrink_to_fit();
        Free = nullptr;
        FreeLeft = 0;
    }
};

} // namespace

struct PoolCells {
    Slab<DataNode> Nodes;
    Slab<NodeLink> Links;
    Slab<NodeList> Lists;
    TextStore Texts;
    std::size_t LiveNodes = 0;
    std::size_t LiveLinks = 0;
    std::size_t LiveLists = 0;

    PoolCells() = default;
    PoolCells(const PoolCells&) = delete;
    PoolCells& operator=(const PoolCells&) = delete;
    ~PoolCells();

    std::size_t Live() const { return LiveNodes + LiveLinks + LiveLists; }
};

namespace {

void ReleaseAll(PoolCells& pool) {
    pool.Nodes.ReleaseAll();
    pool.Links.ReleaseAll();
    pool.Lists.ReleaseAll();
    pool.Texts.ReleaseAll();
    pool.LiveNodes = pool.LiveLinks = pool.LiveLists = 0;
}

void ReleaseWhenEmpty(PoolCells& pool) {
    if (pool.Live() == 0)
        ReleaseAll(pool);
}

void GiveNode(PoolCells& pool, DataNode* node) {
    pool.Nodes.Give(node);
    --pool.LiveNodes;
}

void GiveLink(PoolCells& pool, NodeLink* link) {
    pool.Links.Give(link);
    --pool.LiveLinks;
}

// Gives back every link and node of `list` and of the lists under it, and the list records; the
// pool is not released here. The links of a list below are joined to the end of the walk when its
// group is met, so the walk takes no memory of its own: it also runs while memory is short, after a
// failure part way.
void GiveListTree(PoolCells& pool, NodeList* list) {
    NodeLink* link = list->First;
    NodeLink* tail = list->Last;
    pool.Lists.Give(list);
    std::size_t lists = 1;
    while (link != nullptr) {
        DataNode* node = link->Node;
        if (NodeList* children = node->Children) {
            if (children->First != nullptr) {
                tail->Next = children->First;
                tail = children->Last;
            }
            pool.Lists.Give(children);
            ++lists;
        }
        NodeLink* next = link->Next;
        GiveNode(pool, node);
        GiveLink(pool, link);
        link = next;
    }
    pool.LiveLists -= lists;
}

} // namespace

PoolCells::~PoolCells() {
    ReleaseAll(*this);
}

NodePool::NodePool() : Cells(std::make_unique<PoolCells>()) {}
NodePool::NodePool(NodePool&&) noexcept = default;
NodePool& NodePool::operator=(NodePool&&) noexcept = default;
NodePool::~NodePool() = default;

NodeList* NewNodeList(NodePool& pool) {
    NodeList* list = pool.Cells->Lists.Take();
    ++pool.Cells->LiveLists;
    return list;
}

DataNode* NewTextNode(NodePool& pool, std::string_view text) {
    DataNode* node = pool.Cells->Nodes.Take();
    ++pool.Cells->LiveNodes;
    node->Text = text;
    return node;
}

DataNode* NewGroupNode(NodePool& pool, NodeList* children, std::string_view tag) {
    DataNode* node = nullptr;
    try {
        node = pool.Cells->Nodes.Take();
    } catch (const std::bad_alloc&) {
        FreeNodeList(pool, children); // owned from the call on
        throw;
    }
    ++pool.Cells->LiveNodes;
    node->Tag = tag;
    node->Children = children;
    return node;
}

std::string_view StoreText(NodePool& pool, std::string_view text) {
    if (text.empty())
        return std::string_view();
    char* copy = pool.Cells->Texts.Take(text.size());
    std::memcpy(copy, text.data(), text.size());
    return std::string_view(copy, text.size());
}

char* ReserveTextBlock(NodePool& pool, std::size_t size) {
    return pool.Cells->Texts.NewBlock(size);
}

void ReleaseTextBlock(NodePool& pool, char* block) {
    if (block != nullptr)
        pool.Cells->Texts.Release(block);
}

void ReleaseStoredTexts(NodePool& pool) {
    TextStore& texts = pool.Cells->Texts;
    if (texts.Blocks.size() == 1 && texts.Free != nullptr &&
        texts.Free - (TextStore::ChunkSize - texts.FreeLeft) == texts.Blocks[0]) {
        texts.Free = texts.Blocks[0];
        texts.FreeLeft = TextStore::ChunkSize;
        return;
    }
    texts.ReleaseAll();
}

void ReleasePool(NodePool& pool) {
    ReleaseAll(*pool.Cells);
}

void Append(NodePool& pool, NodeList& list, DataNode* node) {
    NodeLink* link = nullptr;
    try {
        link = pool.Cells->Links.Take();
    } catch (const std::bad_alloc&) {
        // The node is the list's from the call on: it goes back, with what it owns.
        if (node->Children != nullptr)
            GiveListTree(*pool.Cells, node->Children);
        GiveNode(*pool.Cells, node);
        ReleaseWhenEmpty(*pool.Cells);
        throw;
    }
    ++pool.Cells->LiveLinks;
    link->Node = node;
    link->Prev = list.Last;
    if (list.Last != nullptr)
        list.Last->Next = link;
    else
        list.First = link;
    list.Last = link;
    list.Current = link;
}

DataNode* CurrentNode(const NodeList& list) {
    return list.Current != nullptr ? list.Current->Node : nullptr;
}

std::size_t Count(const NodeList& list) {
    std::size_t count = 0;
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next)
        ++count;
    return count;
}

void Rewind(NodeList& list) {
    list.Current = list.First;
}

void Advance(NodeList& list) {
    if (list.Current != nullptr)
        list.Current = list.Current->Next;
}

void RemoveCurrent(NodePool& pool, NodeList& list) {
    NodeLink* link = list.Current;
    NodeLink* prev = link->Prev;
    NodeLink* next = link->Next;
    if (prev != nullptr && next != nullptr) {
        prev->Next = next;
        next->Prev = prev;
        list.Current = prev;
    } else if (prev != nullptr) {
        prev->Next = nullptr;
        list.Current = prev;
        list.Last = prev;
    } else if (next != nullptr) {
        next->Prev = nullptr;
        list.First = next;
        list.Current = next;
    } else {
        list.First = nullptr;
        list.Current = nullptr;
        list.Last = nullptr;
    }

    PoolCells& cells = *pool.Cells;
    if (link->Node->Children != nullptr)
        GiveListTree(cells, link->Node->Children);
    GiveNode(cells, link->Node);
    GiveLink(cells, link);
    ReleaseWhenEmpty(cells);
}

DataNode* FindByTag(NodeList& list, std::string_view key) {
    for (list.Current = list.First; list.Current != nullptr; list.Current = list.Current->Next) {
        if (list.Current->Node->Tag == key)
            return list.Current->Node;
    }
    return nullptr;
}

void FreeNodeList(NodePool& pool, NodeList* list) {
    if (list == nullptr)
        return;
    GiveListTree(*pool.Cells, list);
    ReleaseWhenEmpty(*pool.Cells);
}

std::size_t LiveNodeObjects(const NodePool& pool) {
    return pool.Cells->Live();
}
