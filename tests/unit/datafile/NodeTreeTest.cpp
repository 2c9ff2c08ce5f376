/*
 * Exercises the linked lists, cursor and pool that hold a data file's tree. A list links nodes in
 * both directions and carries one cursor, which appending, searching and removing all move, so
 * much of the checking is about where the cursor stands afterwards. Nodes and lists come from a
 * pool that counts live objects, and the tests use that count to show that freeing a tree takes
 * its whole subtree and nothing else. A tree must therefore be freed before its test ends.
 */
#include "datafile/NodeTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every test's trees come from its pool, and every test leaves the pool empty.
class NodeTree : public ::testing::Test {
  protected:
    NodePool Pool;
    void TearDown() override { EXPECT_EQ(LiveNodeObjects(Pool), 0u); }

    // A list of text nodes "a", "b", ... as given.
    NodeList* ListOf(std::initializer_list<std::string_view> texts) {
        // The caller owns the list and must free it or hand it to a group node. The cursor is left
        // on the last text, or at null when no texts are given.
        NodeList* list = NewNodeList(Pool);
        for (std::string_view text : texts)
            Append(Pool, *list, NewTextNode(Pool, text));
        return list;
    }
};

// The texts from First along Next, checked against the Prev chain from Last.
std::string Walk(const NodeList& list) {
    // Group nodes add nothing to the result, so a list of "x", "loose" and a group gives "xloose".
    std::string forward;
    std::vector<const NodeLink*> links;
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next) {
        forward += link->Node->Text;
        links.push_back(link);
    }
    std::size_t i = links.size();
    for (const NodeLink* link = list.Last; link != nullptr; link = link->Prev) {
        // Going backwards, i counts the links still expected. The break stops a Prev chain that is
        // longer than the Next chain from indexing below 0, and the check after the loop catches
        // one that is shorter.
        EXPECT_NE(i, 0u);
        if (i == 0)
            break;
        EXPECT_EQ(link, links[--i]);
    }
    EXPECT_EQ(i, 0u);
    if (!links.empty()) {
        EXPECT_EQ(list.First->Prev, nullptr);
        EXPECT_EQ(list.Last->Next, nullptr);
    }
    return forward;
}

std::string_view CurrentText(const NodeList& list) {
    DataNode* node = CurrentNode(list);
    // A cursor past the end becomes a visible marker, which keeps it distinct from a node whose
    // text is empty.
    return node != nullptr ? node->Text : std::string_view("<null>");
}

} // namespace

TEST_F(NodeTree, NewListIsEmpty) {
    NodeList* list = NewNodeList(Pool);
    EXPECT_EQ(list->First, nullptr);
    EXPECT_EQ(list->Current, nullptr);
    EXPECT_EQ(list->Last, nullptr);
    EXPECT_EQ(Count(*list), 0u);
    EXPECT_EQ(CurrentNode(*list), nullptr);
    // Rewinding and advancing must be harmless on an empty list, where there is no link to stand
    // on.
    Rewind(*list);
    Advance(*list);
    EXPECT_EQ(CurrentNode(*list), nullptr);
    FreeNodeList(Pool, list);
    // Freeing a null list is allowed, so callers need no check of their own.
    FreeNodeList(Pool, nullptr);
}

TEST_F(NodeTree, AppendKeepsTheCursorOnTheLastLink) {
    NodeList* list = ListOf({"a", "b", "c"});
    EXPECT_EQ(list->First->Node->Text, "a");
    EXPECT_EQ(list->Current, list->Last);
    EXPECT_EQ(CurrentText(*list), "c");
    EXPECT_EQ(Count(*list), 3u);
    EXPECT_EQ(list->Current, list->Last); // Count does not move the cursor
    EXPECT_EQ(Walk(*list), "abc");

    Rewind(*list);
    std::string walked;
    for (DataNode* node = CurrentNode(*list); node != nullptr; node = CurrentNode(*list)) {
        walked += node->Text;
        Advance(*list);
    }
    EXPECT_EQ(walked, "abc");
    EXPECT_EQ(list->Current, nullptr);
    Advance(*list); // past the end stays there
    EXPECT_EQ(list->Current, nullptr);
    FreeNodeList(Pool, list);
}

// After a removal the cursor stands on the link before the removed one, so the usual Advance
// reaches the link behind it: removing "b" from "abc" leaves it on "a", and Advance gives "c". The
// first link has no predecessor, so the cursor goes to the new first link, and a loop that then
// advances passes over it.
TEST_F(NodeTree, RemoveCurrentLeavesTheCursorWhereTheFiltersExpectIt) {
    struct Case {
        std::initializer_list<std::string_view> Texts;
        int Remove; // index of the link made Current
        std::string Left;
        std::string_view CurrentAfter;
        std::string_view AfterAdvance;
    } cases[] = {
        {{"a"}, 0, "", "<null>", "<null>"},
        {{"a", "b", "c"}, 0, "bc", "b", "c"}, // the new first link: an Advance skips it
        {{"a", "b", "c"}, 1, "ac", "a", "c"},
        {{"a", "b", "c"}, 2, "ab", "b", "<null>"},
        {{"a", "b"}, 1, "a", "a", "<null>"},
    };
    for (const Case& c : cases) {
        NodeList* list = ListOf(c.Texts);
        Rewind(*list);
        for (int i = 0; i < c.Remove; ++i)
            Advance(*list);
        RemoveCurrent(Pool, *list);
        EXPECT_EQ(Walk(*list), c.Left) << c.Remove;
        // Works because each text is a single letter, so the length of Left is also the number of
        // links.
        EXPECT_EQ(Count(*list), c.Left.size());
        EXPECT_EQ(CurrentText(*list), c.CurrentAfter) << c.Left;
        if (!c.Left.empty()) {
            EXPECT_EQ(list->First->Node->Text, c.Left.substr(0, 1));
            EXPECT_EQ(list->Last->Node->Text, c.Left.substr(c.Left.size() - 1));
        } else {
            EXPECT_EQ(list->First, nullptr);
            EXPECT_EQ(list->Last, nullptr);
        }
        Advance(*list);
        EXPECT_EQ(CurrentText(*list), c.AfterAdvance) << c.Left;
        FreeNodeList(Pool, list);
    }
}

TEST_F(NodeTree, RemovingEveryLinkOneByOneFromTheFront) {
    NodeList* list = ListOf({"a", "b", "c", "d"});
    Rewind(*list);
    std::string removed;
    // No Advance is needed: removing the first link puts the cursor on the new first one, and on
    // null once the list is empty, which ends the loop. The text is copied out before the removal
    // frees its node.
    while (CurrentNode(*list) != nullptr) {
        removed += CurrentNode(*list)->Text;
        RemoveCurrent(Pool, *list);
    }
    EXPECT_EQ(removed, "abcd");
    EXPECT_EQ(Count(*list), 0u);
    Append(Pool, *list, NewTextNode(Pool, "e")); // an emptied list takes appends again
    EXPECT_EQ(Walk(*list), "e");
    FreeNodeList(Pool, list);
}

TEST_F(NodeTree, RemovingAGroupFreesItsWholeSubtree) {
    NodeList* top = ListOf({"before"});
    NodeList* inner = ListOf({"x", "y"});
    // The group takes over the list given to it, so freeing the outer tree frees that list too and
    // it must not be freed separately.
    Append(Pool, *inner, NewGroupNode(Pool, ListOf({"deep"}), ""));
    Append(Pool, *top, NewGroupNode(Pool, inner, "\"Documents\""));
    Append(Pool, *top, NewTextNode(Pool, "after"));
    std::size_t withGroup = LiveNodeObjects(Pool);
    Rewind(*top);
    Advance(*top);
    RemoveCurrent(Pool, *top);
    // the group (node, link, list), its three links and nodes, and the nested list with one node
    EXPECT_EQ(withGroup - LiveNodeObjects(Pool), 3u + 6u + 3u);
    EXPECT_EQ(Walk(*top), "beforeafter");
    EXPECT_EQ(CurrentText(*top), "before");
    FreeNodeList(Pool, top);
}

TEST_F(NodeTree, FreeingATreeOfAnyDepthNeedsNoRecursion) {
    // Each level adds five objects: a text node and its link, a group node and its link, and the
    // inner list. The tree is built with a loop, and at 200000 levels a freeing routine that
    // recursed could exhaust the stack.
    auto deep = [this](int levels) {
        NodeList* top = NewNodeList(Pool);
        NodeList* list = top;
        for (int i = 0; i < levels; ++i) {
            NodeList* inner = NewNodeList(Pool);
            Append(Pool, *list, NewTextNode(Pool, "t"));
            Append(Pool, *list, NewGroupNode(Pool, inner, ""));
            list = inner;
        }
        return top;
    };
    NodeList* whole = deep(200000);
    EXPECT_EQ(LiveNodeObjects(Pool), 1u + 200000u * 5u);
    FreeNodeList(Pool, whole);
    EXPECT_EQ(LiveNodeObjects(Pool), 0u);

    // the same depth below a link that RemoveCurrent takes out, while another tree lives on
    NodeList* other = ListOf({"other"});
    NodeList* top = ListOf({"keep"});
    Append(Pool, *top, NewGroupNode(Pool, deep(200000), ""));
    // Append left the cursor on the deep group, so no positioning is needed. What remains is two
    // lists, each with one link and one node: 2 + 2 * 2 = 6.
    RemoveCurrent(Pool, *top);
    EXPECT_EQ(LiveNodeObjects(Pool), 2u + 2u * 2u);
    EXPECT_EQ(Walk(*top), "keep");
    FreeNodeList(Pool, top);
    EXPECT_EQ(Walk(*other), "other");
    FreeNodeList(Pool, other);
}

TEST_F(NodeTree, FreeingOneTreeLeavesEverythingElse) {
    // another tree, a node not yet appended and a group not yet appended all outlive the freed tree
    NodeList* first = ListOf({"a", "b"});
    Append(Pool, *first, NewGroupNode(Pool, ListOf({"c"}), "\"T\""));
    NodeList* second = ListOf({"x"});
    DataNode* loose = NewTextNode(Pool, "loose");
    DataNode* looseGroup = NewGroupNode(Pool, ListOf({"y"}), "");
    std::size_t before = LiveNodeObjects(Pool);
    FreeNodeList(Pool, first);
    // The ten are the outer list, two objects each for "a" and "b", the group's node and link, its
    // inner list, and two for "c".
    EXPECT_EQ(LiveNodeObjects(Pool), before - 10u);
    EXPECT_EQ(Walk(*second), "x");
    Append(Pool, *second, loose);
    Append(Pool, *second, looseGroup);
    EXPECT_EQ(Walk(*second), "xloose");
    EXPECT_EQ(Walk(*looseGroup->Children), "y");
    FreeNodeList(Pool, second);

    // a tree with a loose node beside it: freeing the tree must not take the loose node along
    NodeList* tree = ListOf({"t"});
    DataNode* alone = NewTextNode(Pool, "alone");
    FreeNodeList(Pool, tree);
    // A node that is not yet in a list counts as one object, with no link. It is then appended to
    // a holder list so that freeing the holder releases it.
    EXPECT_EQ(LiveNodeObjects(Pool), 1u);
    EXPECT_EQ(alone->Text, "alone");
    NodeList* holder = NewNodeList(Pool);
    Append(Pool, *holder, alone);
    FreeNodeList(Pool, holder);
}

TEST_F(NodeTree, FindByTagComparesWholeBytes) {
    // The tags are near misses of "Documents" in quotes: without quotes, in another case, with a
    // space on either side, or with the closing quote missing. None of them may match, because the
    // quotes are part of the tag.
    NodeList* list = NewNodeList(Pool);
    const std::string_view tags[] = {"Documents",      "\"documents\"", "\"Documents\" ",
                                     " \"Documents\"", "\"Documents",   "",
                                     "\"References\""};
    for (std::string_view tag : tags)
        Append(Pool, *list, NewGroupNode(Pool, NewNodeList(Pool), tag));
    Append(Pool, *list, NewTextNode(Pool, "\"Documents\"")); // a text is no tag

    EXPECT_EQ(FindByTag(*list, "\"Documents\""), nullptr);
    // A failed search leaves the cursor at null, not where it stood before.
    EXPECT_EQ(list->Current, nullptr);
    DataNode* references = FindByTag(*list, "\"References\"");
    ASSERT_NE(references, nullptr);
    EXPECT_EQ(CurrentNode(*list), references);
    EXPECT_EQ(list->Current, list->Last->Prev);
    // a second search starts again from First
    EXPECT_EQ(FindByTag(*list, "Documents"), list->First->Node);
    EXPECT_EQ(list->Current, list->First);
    // an empty key finds the first node without a tag
    EXPECT_EQ(FindByTag(*list, ""), list->First->Next->Next->Next->Next->Next->Node);
    // bytes above 0x7F compare as bytes
    Append(Pool, *list, NewGroupNode(Pool, NewNodeList(Pool), "\"\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\""));
    EXPECT_EQ(FindByTag(*list, "\"\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\""), list->Last->Node);
    // This key differs from the stored tag only in its first byte after the quote, 0xE4 against
    // 0xC4, and must not match: there is no case folding for such bytes.
    EXPECT_EQ(FindByTag(*list, "\"\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\""), nullptr);
    FreeNodeList(Pool, list);
}

TEST_F(NodeTree, FindByTagTakesTheNodeNearestToFirst) {
    NodeList* list = NewNodeList(Pool);
    EXPECT_EQ(FindByTag(*list, "\"Documents\""), nullptr);
    Append(Pool, *list, NewTextNode(Pool, "head"));
    Append(Pool, *list, NewGroupNode(Pool, NewNodeList(Pool), "\"Documents\""));
    // Append leaves the cursor on the new link, so this picks up the node just added. The second
    // group has the same tag, and the search must still return this one.
    DataNode* first = CurrentNode(*list);
    Append(Pool, *list, NewGroupNode(Pool, NewNodeList(Pool), "\"Documents\""));
    EXPECT_EQ(FindByTag(*list, "\"Documents\""), first);
    FreeNodeList(Pool, list);
}

TEST_F(NodeTree, StoredTextsAndReservedBlocksLiveUntilThePoolIsEmpty) {
    std::string source = "changed \"0|0|\" text";
    std::string_view stored = StoreText(Pool, source);
    // Overwriting the source shows that the pool holds its own copy of the text.
    source.assign(source.size(), 'x');
    EXPECT_EQ(stored, "changed \"0|0|\" text");
    EXPECT_EQ(StoreText(Pool, ""), "");
    std::string big(200000, 'b');
    EXPECT_EQ(StoreText(Pool, big), big);

    char* block = ReserveTextBlock(Pool, 16);
    // The block holds exactly 16 bytes with no terminator. The node below takes a view of six
    // bytes from offset 4, "456789", so its length comes from the view.
    std::memcpy(block, "0123456789abcdef", 16);
    NodeList* list = NewNodeList(Pool);
    Append(Pool, *list, NewTextNode(Pool, std::string_view(block + 4, 6)));
    Append(Pool, *list, NewTextNode(Pool, stored));
    EXPECT_EQ(list->First->Node->Text, "456789");
    EXPECT_EQ(list->Last->Node->Text, "changed \"0|0|\" text");
    FreeNodeList(Pool, list); // the last object: the pool lets go of everything

    // With no node alive, no later freeing of a last object would let go of this block, so it is
    // given back explicitly. A null block is accepted as well.
    char* spare = ReserveTextBlock(Pool, 8);
    ReleaseTextBlock(Pool, spare); // given back at once, with no node alive
    ReleaseTextBlock(Pool, nullptr);
}
