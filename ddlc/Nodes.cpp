// The batch pool and the node list helpers.
#include "Nodes.h"

#include <cstring>

namespace ddlc {

Pool& pool() {
  static Pool p;
  return p;
}

Node* Pool::node(Node::Kind k) {
  if (nodesLeft_ == 0) {
    nodeBlocks_.push_back(std::make_unique<Node[]>(kNodesPerBlock));
    nodesLeft_ = kNodesPerBlock;
  }
  // With kNodesPerBlock 1024, a fresh block (nodesLeft_ 1024) gives slot 0 first, and its last
  // node (nodesLeft_ 1) is slot 1023.
  Node* n = &nodeBlocks_.back()[kNodesPerBlock - nodesLeft_];
  --nodesLeft_;
  *n = Node{};
  n->kind = k;
  return n;
}

void* Pool::raw(size_t n, size_t align) {
  // Blocks are zeroed when made and never reused within a batch.
  if (n > kTextBlock / 2) {
    bigBlocks_.push_back(std::make_unique<unsigned char[]>(n));
    return bigBlocks_.back().get();
  }
  // Rounds the offset up to the alignment: textUsed_ 13 with align 4 gives 16.
  size_t at = (textUsed_ + align - 1) / align * align;
  if (textBlocks_.empty() || at + n > kTextBlock) {
    textBlocks_.push_back(std::make_unique<unsigned char[]>(kTextBlock));
    at = 0;
  }
  textUsed_ = at + n;
  return textBlocks_.back().get() + at;
}

char const* Pool::save(char const* text, size_t n, bool envName) {
  size_t total = n + 1 + (envName ? 1 : 0);
  // Texts take whole 4-byte units.
  auto* out = static_cast<char*>(raw((total + 3) / 4 * 4, 4));
  size_t at = 0;
  if (envName) out[at++] = 1;
  if (n) std::memcpy(out + at, text, n);
  out[at + n] = 0;
  return out;
}

// A null text is saved as an empty one, so the result is never null.
char const* Pool::save(char const* text) { return save(text ? text : "", text ? std::strlen(text) : 0); }

void Pool::clear() {
  nodeBlocks_.clear();
  nodesLeft_ = 0;
  textBlocks_.clear();
  bigBlocks_.clear();
  // Setting textUsed_ to a full block makes the next ordinary piece start a new block.
  textUsed_ = kTextBlock;
}

Node* intNode(int32_t v) {
  Node* n = pool().node(Node::Integer);
  n->u.i = v;
  return n;
}

Node* textNode(char const* t) {
  Node* n = pool().node(Node::Text);
  n->u.text = t;
  return n;
}

Node* valueNode(Constant const& c) {
  auto* copy = pool().make<Constant>();
  *copy = c;
  Node* n = pool().node(Node::Value);
  n->u.value = copy;
  return n;
}

Node* listNode(Node* first) {
  Node* n = pool().node(Node::List);
  n->u.list = first;
  return n;
}

Node* fieldsNode(FieldDef* first) {
  Node* n = pool().node(Node::Fields);
  n->u.fields = first;
  return n;
}

Node* indexesNode(IndexDef* first) {
  Node* n = pool().node(Node::Indexes);
  n->u.indexes = first;
  return n;
}

Node* recordNode(void* r) {
  Node* n = pool().node(Node::Record);
  n->u.record = r;
  return n;
}

Node* append(Node* list, Node* more) {
  if (!list) return more;
  Node* p = list;
  while (p->next) p = p->next;
  // Append walks the whole chain, so each call costs its length.
  p->next = more;
  return list;
}

Node* statement(Handler h, int32_t line, Node* args) {
  Node* head = pool().node(Node::HandlerKind);
  head->u.handler = h;
  head->next = intNode(line);
  head->next->next = args;
  return head;
}

}  // namespace ddlc
