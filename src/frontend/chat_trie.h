// The completion trie of the chat: command words and user or room names, matched without regard
// to letter case, each word ending in a node that points to its record. A completion_state is one
// cursor over one trie: printable keys walk down, Tab/Up/Down cycle the proposed word among those
// the prefix allows (in the order the words were given), Space/Right/Enter complete, Backspace and
// Left climb back to the previous branching point.
//
// Nodes and parameter records come from two free pools that are never trimmed, so the frequent
// rebuilds of the user and room tries reuse the memory of the previous ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/chat_display.h"

namespace frontend {

// One command record, or one user or room in a parameter trie. The shell's part (name, echo flag,
// command hook, display flags) is what its Enter handling reads.
struct completion_leaf : ::completion_leaf {
  enum : uint32_t { COMMAND = 0, PARAM = 1 };
  enum : uint32_t {
    PARAM_OTHER_USERS = 0,
    PARAM_USERS = 1,
    PARAM_OTHER_ROOMS = 2,
    PARAM_MEMBER_ROOMS = 3,
    PARAM_ROOMS = 4,
    PARAM_COMMANDS = 5,
    NUM_PARAMS = 6,
  };
  using handler = bool (*)();

  uint32_t Type = PARAM;
  std::string Help;
  bool ParamOptional = false;
  bool MessageOptional = false;
  uint32_t Data = 0;
  handler Function = nullptr;

  // A command. A command with an optional parameter takes no message.
  completion_leaf(bool echo, bool display_room, uint32_t param_type, bool param_optional, bool uses_last_to,
                  bool uses_last_from, bool takes_message, bool message_optional, const char* help, uint32_t data,
                  handler function);
  // A user or a room.
  completion_leaf(const char* name, uint32_t data);
};

struct completion_node {
  uint8_t Char = 0;  // lower-cased edge character; 0 on an end-of-word node
  std::string Text;  // the prefix spelled by the path, in the case of the word that made each node
  completion_node* Parent = nullptr;
  std::vector<completion_node*> Children;
  completion_leaf* Leaf = nullptr;  // only on a word-ending node, which has no children
  uint32_t AliasIndex = 0;
  uint32_t NumLeaves = 0;
};

struct completion_state {
  enum : uint32_t { TYPING = 0, CHOOSING = 1, COMPLETED = 2 };
  uint32_t State = TYPING;
  uint8_t SpaceCompletes = 1;
  std::string Text;
  completion_node* CurrentNode = nullptr;
  completion_node* CurrentLeaf = nullptr;

  static const char* GetCurrentLeafName(const completion_state& state);
};

struct chat_alias {
  const char* Alias = nullptr;
  completion_leaf* Leaf = nullptr;
};

// Key codes: printable characters as they are; special keys 256 + the virtual-key code.
enum : int {
  KEY_BACKSPACE = 264,
  KEY_TAB = 265,
  KEY_ENTER = 269,
  KEY_LEFT = 293,
  KEY_UP = 294,
  KEY_RIGHT = 295,
  KEY_DOWN = 296,
  KEY_DELETE = 302,
};

completion_node* BuildCompletionTree(const chat_alias* aliases, uint32_t count);
void FreeCompletionTree(completion_node* node);
completion_node* NewCompletionNode();
completion_leaf* NewCompletionParamLeaf(const char* name, uint32_t id);
void FreeCompletionParamLeaf(completion_leaf* leaf);

void ResetCompletionState(completion_state& state, completion_node* root);
bool AdvanceCompletionState(completion_state& state, int key, bool shift);
void CompleteCompletionState(completion_state& state);
void UncompleteCompletionState(completion_state& state, bool force_backup);
void GetCompletionCandidates(const completion_state& state, std::vector<std::string>& out, uint32_t max);

void CollectCompletionLeaves(completion_node* node, std::vector<completion_node*>& out);
void GetAdjacentCompletionLeaves(completion_node* node, completion_node* current, completion_node** next_out,
                                 completion_node** prev_out);
completion_node* GetCompletionNodeFirstLeaf(completion_node* node);
completion_node* BackUpCompletionNode(completion_node* node);

// Sizes of the two free pools, for the tests.
size_t CompletionNodePoolSize();
size_t CompletionLeafPoolSize();

}  // namespace frontend
