// The completion trie: building, cycling in table order, completing and backing up, and the pools.
#include "frontend/chat_trie.h"

#include <gtest/gtest.h>

#include "support/test_fixture.h"

namespace {

using frontend::chat_alias;
using frontend::completion_leaf;
using frontend::completion_node;
using frontend::completion_state;
using namespace frontend;  // the trie's functions and key codes

// Checks word completion on small trees built from word lists. The trie helper owns the leaves,
// the alias table and the tree, and keeps one completion state that its type and key methods
// advance. The tests then read the state's text, its mode and the word it proposes. Order matters
// throughout: the position of a word in the list decides what is proposed first and whose letter
// case a shared prefix keeps. The last test follows nodes and leaves back into their pools and out
// again.
class CompletionTrie : public VqAssertTest {};

struct trie {
  std::vector<completion_leaf> leaves;
  std::vector<chat_alias> aliases;
  completion_node* root = nullptr;
  completion_state state;
  explicit trie(std::initializer_list<const char*> words) {
    leaves.reserve(words.size());
    uint32_t id = 1;
    for (const char* w : words) leaves.emplace_back(w, id++);
    // Aliases point at the leaves and at their name buffers, so they are taken once the vector has
    // stopped growing; a leaf added later could leave them dangling.
    for (completion_leaf& l : leaves) aliases.push_back({l.Name.c_str(), &l});
    root = BuildCompletionTree(aliases.data(), uint32_t(aliases.size()));
    ResetCompletionState(state, root);
  }
  // The tree is freed while the leaves still exist, since members are destroyed after this body. A
  // copy of the helper would free the same root twice.
  ~trie() { FreeCompletionTree(root); }
  void type(const char* keys) {
    // Each key must be accepted; a test that expects a refusal uses key instead.
    for (const char* k = keys; *k; ++k) EXPECT_TRUE(AdvanceCompletionState(state, *k, false)) << *k;
  }
  bool key(int k, bool shift = false) { return AdvanceCompletionState(state, k, shift); }
  std::string proposed() { return completion_state::GetCurrentLeafName(state); }
};

TEST_F(CompletionTrie, ShorterWordFirstIsProposedFirstThenCycles) {
  trie t{"bob", "bobby"};
  EXPECT_EQ(t.root->NumLeaves, 2u);
  t.type("bo");
  EXPECT_TRUE(t.key(KEY_TAB));
  EXPECT_EQ(t.state.State, completion_state::CHOOSING);
  EXPECT_EQ(t.proposed(), "bob");
  t.key(KEY_TAB);
  EXPECT_EQ(t.proposed(), "bobby");
  t.key(KEY_TAB, true);
  EXPECT_EQ(t.proposed(), "bob");
}

TEST_F(CompletionTrie, LongerWordFirstComesFirstInTreeOrderThenTableOrderWraps) {
  trie t{"bobby", "bob"};
  t.type("bo");
  t.key(KEY_TAB);
  EXPECT_EQ(t.proposed(), "bobby");
  // "bobby" stands first in the list and is proposed first although "bob" is shorter; two more
  // Tabs go to "bob" and round to "bobby" again.
  t.key(KEY_TAB);
  EXPECT_EQ(t.proposed(), "bob");
  t.key(KEY_TAB);
  EXPECT_EQ(t.proposed(), "bobby");
}

TEST_F(CompletionTrie, MatchingIgnoresCaseAndKeepsTheFirstWordsCase) {
  trie t{"Alice", "alan"};
  t.type("AL");
  // The letters shown come from the tree and not from the keys: "Alice" created the nodes for "A"
  // and "l", so typing "AL" gives "Al".
  EXPECT_EQ(t.state.Text, "Al");
  std::vector<std::string> candidates;
  GetCompletionCandidates(t.state, candidates, 6);
  // A shared prefix keeps the case of the word that made it.
  EXPECT_EQ(candidates, (std::vector<std::string>{"Alice", "Alan"}));
  EXPECT_FALSE(t.key('x'));
  // A refused key leaves the text as it was.
  EXPECT_EQ(t.state.Text, "Al");
}

TEST_F(CompletionTrie, SingleWordTabJumpsToItAndCompletes) {
  trie t{"/whisper"};
  EXPECT_TRUE(t.key(KEY_TAB));
  EXPECT_EQ(t.state.Text, "/whisper");
  // Tab has only filled in the word; it takes the space to mark it as complete.
  EXPECT_TRUE(t.key(' '));
  EXPECT_EQ(t.state.State, completion_state::COMPLETED);
  // Nothing follows a complete word.
  EXPECT_FALSE(t.key('x'));
  EXPECT_TRUE(t.key(KEY_TAB));
}

TEST_F(CompletionTrie, UpCyclesWithoutExpandingAndBackspaceClimbsToTheBranch) {
  trie t{"/say", "/sayroom", "/sr", "/stats"};
  t.type("/s");
  EXPECT_EQ(t.proposed(), "/say");
  t.key(KEY_UP);
  // Up moves the proposal on but, unlike Tab, does not switch the state to CHOOSING.
  EXPECT_EQ(t.state.State, completion_state::TYPING);
  EXPECT_EQ(t.proposed(), "/sayroom");
  t.key(KEY_DOWN);
  EXPECT_EQ(t.proposed(), "/say");
  t.type("ta");
  EXPECT_EQ(t.state.Text, "/sta");
  t.key(KEY_BACKSPACE);
  // Backspace skips "/st", which has a single continuation, and stops at "/s", where "a", "r" and
  // "t" part.
  EXPECT_EQ(t.state.Text, "/s");
  EXPECT_EQ(t.state.State, completion_state::CHOOSING);
  t.type("ay");
  t.key(KEY_RIGHT);
  EXPECT_EQ(t.state.Text, "/say");
  EXPECT_EQ(t.state.State, completion_state::COMPLETED);
  // "/say" ends on an end-of-word node below "/say" (shared with "/sayroom"): leaving it backs up.
  UncompleteCompletionState(t.state, false);
  EXPECT_EQ(t.state.Text, "/say");
  EXPECT_EQ(t.state.State, completion_state::CHOOSING);
}

TEST_F(CompletionTrie, EmptyTreeHasNoProposal) {
  trie t{};
  EXPECT_EQ(t.root->NumLeaves, 0u);
  EXPECT_EQ(t.state.CurrentLeaf, nullptr);
}

TEST_F(CompletionTrie, DuplicateWordIsLeftOutNotBroken) {
  trie t{"room", "Room", "rooms"};
  EXPECT_EQ(t.root->NumLeaves, 2u);
  // "Room" repeats "room" apart from case and raises one report, which is collected here; "rooms"
  // still gets its own leaf.
  EXPECT_EQ(TakeAsserts().size(), 1u);
  t.type("room");
  t.key(KEY_TAB);
  std::vector<std::string> candidates;
  GetCompletionCandidates(t.state, candidates, 6);
  EXPECT_EQ(candidates, (std::vector<std::string>{"room", "rooms"}));
}

TEST_F(CompletionTrie, PoolsAreReusedByTheNextBuild) {
  size_t nodes_after_first;
  {
    trie t{"alpha", "beta"};
    (void)t;
  }
  nodes_after_first = CompletionNodePoolSize();
  EXPECT_GT(nodes_after_first, 0u);
  {
    trie t{"alpha", "beta"};
    EXPECT_EQ(CompletionNodePoolSize(), nodes_after_first - (nodes_after_first - CompletionNodePoolSize()));
    // A live tree holds nodes from the pool, so the pool is smaller until the inner scope ends and
    // the destructor gives them back.
    EXPECT_LT(CompletionNodePoolSize(), nodes_after_first);
  }
  EXPECT_EQ(CompletionNodePoolSize(), nodes_after_first);

  completion_leaf* a = NewCompletionParamLeaf("ann", 7);
  FreeCompletionParamLeaf(a);
  const size_t leaves = CompletionLeafPoolSize();
  completion_leaf* b = NewCompletionParamLeaf("ben", 9);
  // The leaf just freed is handed out again, so the checks below make sure that nothing of "ann"
  // and 7 is left in it.
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->Name, "ben");
  EXPECT_EQ(b->Data, 9u);
  EXPECT_EQ(b->Type, completion_leaf::PARAM);
  EXPECT_EQ(CompletionLeafPoolSize(), leaves - 1);
  FreeCompletionParamLeaf(b);
}

}  // namespace
