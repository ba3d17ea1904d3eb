/*
 * Builds a case-folding word trie and moves a cursor through it. BuildCompletionTree turns an
 * alias array into nodes, and ResetCompletionState must then put the cursor on the new root before
 * the other cursor functions run. AdvanceCompletionState takes one key at a time and moves
 * CurrentNode, the prefix reached, and CurrentLeaf, the word proposed below it; the cursor keeps
 * plain pointers into the tree, so freeing the tree leaves them dangling. Nodes and parameter
 * records pass through two file-wide free lists that have no locking.
 */
#include "frontend/chat_trie.h"

#include <algorithm>
#include <cctype>

#include "base/assert.h"
#include "base/code_page.h"
#include "base/profiler.h"

namespace frontend {

namespace {

// The free lists own what they hold, so nothing pooled is lost at exit.
template <typename T>
struct owning_pool : std::vector<T*> {
  // Deletes only the listed objects and does not follow Children, so a node must be in the list
  // once and its children must be listed separately.
  ~owning_pool() {
    for (T* p : *this) delete p;
  }
};
owning_pool<completion_node> NodePool;
owning_pool<completion_leaf> LeafPool;

// Folds only A to Z. Code page letters such as "É" and "é" stay distinct, and the unsigned result
// compares directly with Char.
uint8_t Lower(char c) { return uint8_t((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

bool ByAliasIndex(const completion_node* a, const completion_node* b) { return a->AliasIndex < b->AliasIndex; }

// Walking the tree groups words by prefix, so the order given is restored from AliasIndex: "ab",
// "b", "ac" are collected as "ab", "ac", "b" and sorted back.
std::vector<completion_node*> SortedLeaves(completion_node* node) {
  std::vector<completion_node*> leaves;
  CollectCompletionLeaves(node, leaves);
  std::stable_sort(leaves.begin(), leaves.end(), ByAliasIndex);
  return leaves;
}

}  // namespace

completion_leaf::completion_leaf(bool echo, bool display_room, uint32_t param_type, bool param_optional,
                                 bool uses_last_to, bool uses_last_from, bool takes_message, bool message_optional,
                                 const char* help, uint32_t data, handler function)
    : Type(COMMAND),
      Help(help ? help : ""),
      ParamOptional(param_optional),
      MessageOptional(message_optional),
      Data(data),
      Function(function) {
  Echo = echo;
  DisplayRoom = display_room;
  ParamType = param_type;
  UsesLastToUsername = uses_last_to;
  UsesLastFromUsername = uses_last_from;
  TakesMessage = takes_message;
  ASSERT(!(TakesMessage && ParamOptional));
}

completion_leaf::completion_leaf(const char* name, uint32_t data) : Type(PARAM), Data(data) { Name = name ? name : ""; }

// The pointer belongs to the node's Text and lasts no longer than the node. Shared letters keep
// the case of the first word that made them: after "Bob", the word "bobby" reads "Bobby".
const char* completion_state::GetCurrentLeafName(const completion_state& state) {
  ASSERT(state.CurrentLeaf && state.CurrentLeaf->Leaf);
  return state.CurrentLeaf ? state.CurrentLeaf->Text.c_str() : "";
}

completion_node* NewCompletionNode() {
  if (!NodePool.empty()) {
    completion_node* n = NodePool.back();
    NodePool.pop_back();
    // Children is not reset here because nodes enter the pool with that list already empty.
    n->Char = 0;
    n->Parent = nullptr;
    n->Leaf = nullptr;
    n->NumLeaves = 0;
    n->AliasIndex = 0;
    n->Text.clear();
    return n;
  }
  return new completion_node();
}

// Returns the nodes but not the records their Leaf points to; those belong to whoever made them.
void FreeCompletionTree(completion_node* node) {
  if (!node) return;
  for (completion_node* c : node->Children) FreeCompletionTree(c);
  node->Children.clear();
  NodePool.push_back(node);
}

completion_leaf* NewCompletionParamLeaf(const char* name, uint32_t id) {
  if (!LeafPool.empty()) {
    completion_leaf* l = LeafPool.back();
    LeafPool.pop_back();
    // Help and the option flags are not reset, so only parameter records may be put in this pool.
    l->Type = completion_leaf::PARAM;
    l->Name = name ? name : "";
    l->Data = id;
    l->Function = nullptr;
    return l;
  }
  return new completion_leaf(name, id);
}

void FreeCompletionParamLeaf(completion_leaf* leaf) {
  if (leaf) LeafPool.push_back(leaf);
}

size_t CompletionNodePoolSize() { return NodePool.size(); }
size_t CompletionLeafPoolSize() { return LeafPool.size(); }

// Each word walks down from the root, sharing existing nodes and adding the rest. No node may both
// hold a word and have children, so a word that is also a prefix of another gets a child with Char
// 0 and the same Text. The tree points to the callers' records without copying them.
completion_node* BuildCompletionTree(const chat_alias* aliases, uint32_t count) {
  PROF_ZONE("BuildCompletionTree");
  completion_node* root = NewCompletionNode();
  uint32_t built = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* word = aliases[i].Alias;
    ASSERT(word && "String");
    // A word that cannot go in (null, empty or given twice) is left out rather than breaking the
    // tree; the lists are de-duplicated before they get here.
    if (!word || !*word) continue;
    completion_node* n = root;
    std::vector<completion_node*> path;  // nodes whose count grows when the word goes in
    bool refused = false;
    for (const char* p = word; *p; ++p) {
      const uint8_t c = Lower(*p);
      completion_node* found = nullptr;
      for (completion_node* child : n->Children)
        if (child->Char == c) {
          found = child;
          break;
        }
      if (found && found->Leaf) {
        // A shorter word ends here: it moves down into an end-of-word node.
        if (!p[1]) {  // "String[1]"
          // The new word ends exactly where an earlier one does, so they are equal apart from
          // case, as "Bob" and "bob"; the first one stays.
          ASSERT_FAILED("duplicate completion word: %s", word);
          refused = true;
          break;
        }
        ASSERT(found->Children.empty());
        // With "r" then "reply", the node "r" hands its record to this child and becomes a branch.
        // It keeps its count of 1, which the path update raises to 2 once "reply" is in.
        completion_node* end = NewCompletionNode();
        end->Leaf = found->Leaf;
        end->Text = found->Text;
        end->AliasIndex = found->AliasIndex;
        end->NumLeaves = 1;
        end->Parent = found;
        found->Children.push_back(end);
        found->Leaf = nullptr;
      }
      if (found) {
        path.push_back(n);
        n = found;
        ASSERT(!n->Leaf && !n->Children.empty());
      } else {
        completion_node* nn = NewCompletionNode();
        nn->Char = c;
        nn->Text = n->Text + *p;
        nn->Parent = n;
        n->Children.push_back(nn);
        path.push_back(n);
        n = nn;
      }
    }
    if (!refused && !n->Children.empty()) {
      // Only an end-of-word node already here means the word was given twice.
      for (completion_node* child : n->Children)
        if (child->Char == 0) refused = true;
      if (refused) {
        ASSERT_FAILED("duplicate completion word: %s", word);
      } else {
        // The reverse order, "reply" then "r": the walk stops on an inner node, so the word needs
        // its own end child beside "e".
        completion_node* end = NewCompletionNode();
        end->Text = n->Text;
        end->Parent = n;
        n->Children.push_back(end);
        path.push_back(n);
        n = end;
      }
    }
    if (!refused && (n->Leaf || !n->Children.empty())) {
      ASSERT(!n->Leaf && n->Children.empty());
      refused = true;
    }
    if (refused) {
      // Nodes made for the refused word may stay: they hold no word and count none, but a prefix
      // without words would confuse the cursor, so take back any that lead nowhere.
      while (n != root && !n->Leaf && n->Children.empty() && n->NumLeaves == 0) {
        completion_node* parent = n->Parent;
        parent->Children.erase(std::find(parent->Children.begin(), parent->Children.end(), n));
        NodePool.push_back(n);
        n = parent;
      }
      continue;
    }
    n->Leaf = aliases[i].Leaf;
    // The index is the position in the given array, so skipped words leave gaps but the order
    // holds.
    n->AliasIndex = i;
    n->NumLeaves = 1;
    // Counts change only once the word is accepted, so a refused word leaves them untouched.
    for (completion_node* q : path) q->NumLeaves += 1;
    ++built;
  }
  ASSERT(root->NumLeaves == built && "Root->NumLeaves == NumAliases");
  return root;
}

// Children are kept in order of creation, so following the first child at each step reaches the
// earliest given word below the node. An empty tree yields null.
completion_node* GetCompletionNodeFirstLeaf(completion_node* node) {
  while (node && !node->Leaf) {
    ASSERT(!node->Children.empty());
    if (node->Children.empty()) return nullptr;
    node = node->Children.front();
  }
  return node;
}

// Climbs past nodes with a single child, since stopping there would offer no new choice. With
// "kick" and "kill", the end of "kick" backs up to "ki", and "ki" backs up to the root, which is a
// valid stop whatever its child count.
completion_node* BackUpCompletionNode(completion_node* node) {
  ASSERT(node && "pp");
  if (!node) return nullptr;
  completion_node* p = node->Parent;
  ASSERT(!p || !p->Leaf);
  while (p && p->Parent && p->Children.size() == 1) p = p->Parent;
  if (!p) p = node;  // the root backs up to itself
  ASSERT(p && (!p->Parent || (p->Children.size() > 1)));
  return p;
}

void CollectCompletionLeaves(completion_node* node, std::vector<completion_node*>& out) {
  ASSERT(node && "n");
  if (!node) return;
  if (node->Leaf) {
    out.push_back(node);
    return;
  }
  for (completion_node* c : node->Children) CollectCompletionLeaves(c, out);
}

void GetAdjacentCompletionLeaves(completion_node* node, completion_node* current, completion_node** next_out,
                                 completion_node** prev_out) {
  ASSERT(current && current->Leaf && "Current && Current->Leaf");
  *next_out = *prev_out = nullptr;
  const std::vector<completion_node*> leaves = SortedLeaves(node);
  const int n = int(leaves.size());
  ASSERT(n > 0);
  if (n <= 0) return;
  // Neighbours wrap around. With three leaves and the first one current, next is 1 and prev is (-1
  // % 3 + 3) % 3 = 2; n is added because % keeps the minus sign. A lone leaf is its own neighbour.
  int k = -1;
  for (int i = 0; i < n; ++i)
    if (leaves[size_t(i)] == current) k = i;
  *next_out = leaves[size_t(((k + 1) % n + n) % n)];
  *prev_out = leaves[size_t(((k - 1) % n + n) % n)];
}

// An empty trie leaves CurrentLeaf null, and then advancing returns false and completing changes
// nothing.
void ResetCompletionState(completion_state& state, completion_node* root) {
  ASSERT(root && "Root");
  state.CurrentNode = root;
  state.CurrentLeaf = nullptr;
  if (root) {
    if (root->Children.empty() && !root->Leaf)
      ASSERT(root->NumLeaves == 0);
    else
      state.CurrentLeaf = GetCompletionNodeFirstLeaf(root);
  }
  state.State = completion_state::TYPING;
  state.Text.clear();
}

void CompleteCompletionState(completion_state& state) {
  ASSERT(state.CurrentNode && state.CurrentLeaf && "State.CurrentNode && State.CurrentLeaf");
  if (!state.CurrentNode || !state.CurrentLeaf) return;
  state.State = completion_state::COMPLETED;
  // On an inner node the cursor jumps to the proposed word, so "ki" with "kill" proposed becomes
  // "kill". On a leaf the text is already whole.
  if (!state.CurrentNode->Leaf) {
    state.CurrentNode = state.CurrentLeaf;
    state.Text = state.CurrentNode->Text;
  }
}

// Reopens a completed word. CurrentLeaf stays as it was, because it still lies below whichever
// node the cursor moves to.
void UncompleteCompletionState(completion_state& state, bool force_backup) {
  completion_node* n = state.CurrentNode;
  ASSERT(n && (n == state.CurrentLeaf) && n->Parent &&
         "State.CurrentNode && (State.CurrentNode == State.CurrentLeaf) && State.CurrentNode->Parent");
  ASSERT(state.State == completion_state::COMPLETED);
  if (!n || !n->Parent) return;
  // A leaf with a character of its own can stay current. An end child has its parent's text, so
  // the cursor must return to the parent, or the longer words, such as "reply" after "r", could
  // not be typed.
  if (!force_backup && n->Text != n->Parent->Text) {
    state.State = completion_state::TYPING;
    return;
  }
  ASSERT(force_backup || (n->Parent->Children.size() > 1));
  state.CurrentNode = BackUpCompletionNode(n);
  state.Text = state.CurrentNode->Text;
  state.State = state.CurrentNode->Children.size() > 1 ? completion_state::CHOOSING : completion_state::TYPING;
}

// Returns true when the key was used, even if nothing moved, and false when it is not a key for
// this cursor or no word continues with that character.
bool AdvanceCompletionState(completion_state& state, int key, bool shift) {
  ASSERT(state.CurrentNode && state.CurrentLeaf && "State.CurrentNode && State.CurrentLeaf");
  if (!state.CurrentNode || !state.CurrentLeaf) return false;
  completion_node* node = state.CurrentNode;
  if (key == KEY_TAB || key == KEY_UP || key == KEY_DOWN) {
    const int direction = key == KEY_TAB ? (shift ? -1 : 1) : key == KEY_UP ? 1 : -1;
    if (node->Leaf) return true;
    // Up and Down cycle at once, while the first Tab only extends the prefix and later ones cycle.
    // Cycling changes the proposal alone; CurrentNode and Text keep what was typed.
    if (state.State == completion_state::CHOOSING || (state.State == completion_state::TYPING && key != KEY_TAB)) {
      completion_node *next = nullptr, *prev = nullptr;
      GetAdjacentCompletionLeaves(node, state.CurrentLeaf, &next, &prev);
      ASSERT(next && next->Leaf && prev && prev->Leaf);
      if (next && prev) state.CurrentLeaf = direction > 0 ? next : prev;
      return true;
    }
    if (state.State == completion_state::TYPING) {
      // Follows the letters all remaining words share: "k" with "kick" and "kill" becomes "ki".
      // The switch to CHOOSING makes the next Tab cycle.
      completion_node* c = node;
      while (c->Children.size() == 1 && !c->Leaf) c = c->Children.front();
      ASSERT((c->Children.size() > 1) || c->Leaf);
      state.CurrentNode = c;
      state.Text = c->Text;
      state.CurrentLeaf = GetCompletionNodeFirstLeaf(c);
      state.State = completion_state::CHOOSING;
    }
    return true;
  }
  // With SpaceCompletes zero, a space falls through to the printable keys and is matched like a
  // letter, so names containing spaces can be typed.
  if (key == ' ' && state.SpaceCompletes) {
    CompleteCompletionState(state);
    return true;
  }
  if (key == KEY_RIGHT || key == KEY_ENTER) {
    CompleteCompletionState(state);
    return true;
  }
  // One press goes back to the last branching point, not one character, so it may remove several
  // letters.
  if (key == KEY_BACKSPACE || key == KEY_LEFT) {
    state.CurrentNode = BackUpCompletionNode(node);
    state.Text = state.CurrentNode->Text;
    state.State = state.CurrentNode->Parent ? completion_state::CHOOSING : completion_state::TYPING;
    return true;
  }
  // Printable keys of the code page: a room called "Café" completes as it is typed.
  if (key < 0 || key > 255 || !IsPrintableCp1252(static_cast<unsigned char>(key))) return false;
  // Set before the match is tried, so even a character that fits no word ends the choosing.
  state.State = completion_state::TYPING;
  if (node->Leaf) return false;
  ASSERT(!node->Children.empty());
  const uint8_t c = Lower(char(key));
  for (completion_node* child : node->Children)
    if (child->Char == c) {
      state.CurrentNode = child;
      state.Text = child->Text;
      state.CurrentLeaf = GetCompletionNodeFirstLeaf(child);
      return true;
    }
  return false;
}

// Appends the proposed word first, then those after it in the given order, wrapping round. With
// three words, the last one proposed and max 2, the result is the third and the first.
void GetCompletionCandidates(const completion_state& state, std::vector<std::string>& out, uint32_t max) {
  if (!state.CurrentNode) return;
  if (state.CurrentNode->Leaf) {
    if (out.size() < max) out.push_back(state.CurrentNode->Text);
    return;
  }
  const std::vector<completion_node*> leaves = SortedLeaves(state.CurrentNode);
  size_t idx = 0;
  while (idx < leaves.size() && leaves[idx] != state.CurrentLeaf) ++idx;
  ASSERT(idx < leaves.size());
  if (idx >= leaves.size()) return;
  const size_t n = std::min<size_t>(max, leaves.size());
  for (size_t i = 0; i < n; ++i) out.push_back(leaves[(idx + i) % leaves.size()]->Text);
}

}  // namespace frontend
