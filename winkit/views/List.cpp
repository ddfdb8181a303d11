// The line lists and their cursors: ring operations and the notification of
// registered cursors on every insertion and deletion.
#include <winkit/List.h>

#include <zfound/Message.h>

namespace {

// Node functions for pointer lists: the delete returns nullptr, and the clone makes a new node
// holding the same pointer value, so both lists point at one object.
ListNode* deletePtrNode(ListNode* n) {
  delete static_cast<PtrNode*>(n);
  return nullptr;
}
ListNode* clonePtrNode(ListNode* n) { return new PtrNode(static_cast<PtrNode*>(n)->ptr); }

ListNode* deleteStringNode(ListNode* n) {
  delete static_cast<StringN*>(n);
  return nullptr;
}
ListNode* cloneStringNode(ListNode* n) { return new StringN(static_cast<StringN*>(n)->str); }

}  // namespace

// ---- BaseList -------------------------------------------------------------

BaseList::BaseList(NodeFunc deleteNode, NodeFunc cloneNode)
    : count_(0),
      modif_(false),
      delete_(deleteNode),
      clone_(cloneNode),
      nullNode_(nullptr),
      cursors_(nullptr),
      head_(nullptr),
      tail_(nullptr) {}

// Copies by cloning each node of `o` through its clone function. Cursors registered on `o` stay
// with `o`.
BaseList::BaseList(BaseList const& o)
    : count_(0),
      modif_(false),
      delete_(o.delete_),
      clone_(o.clone_),
      nullNode_(nullptr),
      cursors_(nullptr),
      head_(nullptr),
      tail_(nullptr) {
  if (o.nullNode_) nullNode_ = clone_(o.nullNode_);
  addList(o);
  // addList raised the flag through each addNode, so a fresh copy starts unmodified.
  modif_ = false;
}

// Keeps this list's own node functions and null node. delAll first resets every cursor on this
// list to position 0, and addList then lets those waiting at 0 take the new head.
BaseList& BaseList::operator=(BaseList const& o) {
  if (this != &o) {
    delAll();
    addList(o);
  }
  return *this;
}

// delAll runs before the cursor loop because it resets the registered cursors.
BaseList::~BaseList() {
  delAll();
  if (nullNode_) delete_(nullNode_);
  // Cursors that outlive the list are detached so they never reach it again.
  for (BaseListCursor* c = cursors_; c;) {
    BaseListCursor* n = c->nextCur_;
    c->list_ = nullptr;
    c->node_ = nullptr;
    c->nextCur_ = c->prevCur_ = nullptr;
    c = n;
  }
  cursors_ = nullptr;
}

// The list owns the null node and frees any previous one with its delete function.
void BaseList::setNullNode(ListNode* node) {
  if (nullNode_) delete_(nullNode_);
  nullNode_ = node;
}

// Cursors form an intrusive doubly linked chain; each new one is pushed at the front.
void BaseList::link(BaseListCursor* c) {
  c->prevCur_ = nullptr;
  c->nextCur_ = cursors_;
  if (cursors_) cursors_->prevCur_ = c;
  cursors_ = c;
}

// O(1): a text with many zones registers and drops cursors all the time.
void BaseList::unlink(BaseListCursor* c) {
  // A cursor with no predecessor is the chain head only if `cursors_` points at it; otherwise it
  // is left as it is.
  if (c->prevCur_)
    c->prevCur_->nextCur_ = c->nextCur_;
  else if (cursors_ == c)
    cursors_ = c->nextCur_;
  if (c->nextCur_) c->nextCur_->prevCur_ = c->prevCur_;
  c->nextCur_ = c->prevCur_ = nullptr;
}

// The nodes form a ring: tail->next is head and head->prev is tail, and a single node points at
// itself. No cursor is told; callers do that.
void BaseList::linkFront(ListNode* node) {
  if (!head_) {
    node->next = node->prev = node;
    head_ = tail_ = node;
  } else {
    node->next = head_;
    node->prev = tail_;
    head_->prev = node;
    tail_->next = node;
    head_ = node;
  }
  ++count_;
  setModif();
}

void BaseList::linkBack(ListNode* node) {
  if (!head_) {
    node->next = node->prev = node;
    head_ = tail_ = node;
  } else {
    node->prev = tail_;
    node->next = head_;
    tail_->next = node;
    head_->prev = node;
    tail_ = node;
  }
  ++count_;
  setModif();
}

// Prepending moves every position up by one. Cursors keep their node but have their order raised,
// so they stay on the same line. With `notify` false, orders go stale.
void BaseList::insNode(ListNode* node, bool notify) {
  bool wasEmpty = head_ == nullptr;
  linkFront(node);
  if (wasEmpty)
    takeFirstNode();
  else if (notify)
    for (BaseListCursor* c = cursors_; c; c = c->nextCur_)
      if (c->order_ >= 0) c->inc(1);
}

// The first node of a list that was empty: cursors waiting at position 0 get
// it, so that no cursor stands without a node on a position that exists.
void BaseList::takeFirstNode() {
  for (BaseListCursor* c = cursors_; c; c = c->nextCur_)
    if (!c->node_ && c->order_ == 0) c->node_ = head_;
}

// Appending leaves existing positions alone. Only cursors without a node and with order ≥ 0 move
// up by one.
void BaseList::addNode(ListNode* node, bool notify) {
  bool wasEmpty = head_ == nullptr;
  linkBack(node);
  if (wasEmpty)
    takeFirstNode();
  else if (notify)
    for (BaseListCursor* c = cursors_; c; c = c->nextCur_)
      if (!c->node_ && c->order_ >= 0) c->inc(1);
}

// Appending `o` to itself is refused; `o.count_` would grow inside the loop.
void BaseList::addList(BaseList const& o) {
  if (&o == this) return;
  ListNode* n = o.head_;
  for (int32_t i = 0; i < o.count_; ++i, n = n->next) addNode(clone_(n), true);
}

// Walks `o` from its tail and prepends each clone, so `o`'s order is kept: for [a,b,c], c goes in,
// then b, then a, giving a,b,c at the front.
void BaseList::insList(BaseList const& o) {
  if (&o == this) return;
  ListNode* n = o.tail_;
  for (int32_t i = 0; i < o.count_; ++i, n = n->prev) insNode(clone_(n), true);
}

// `index` is the node's position. Cursors beyond it move down one. Cursors on the node move to its
// successor, or, if it was the tail, to the new tail at count_-1. Example: in [a,b,c], deleting c
// at index 2 puts its cursors on b at order 1.
void BaseList::delNode(ListNode* node, long index) {
  if (!head_ || !node) return;
  // The last node goes through delAll, so every cursor returns to 0 with no node.
  if (count_ == 1) {
    delAll();
    return;
  }
  bool wasTail = node == tail_;
  ListNode* repl = wasTail ? node->prev : node->next;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  if (node == head_) head_ = node->next;
  if (wasTail) tail_ = node->prev;
  --count_;
  setModif();
  for (BaseListCursor* c = cursors_; c; c = c->nextCur_) {
    if (c->node_ == node) {
      c->node_ = repl;
      if (repl == tail_) c->order_ = count_ - 1;
    } else if (c->order_ > index) {
      c->dec(1);
    }
  }
  delete_(node);
}

void BaseList::delFirst() { delNode(head_, 0); }

void BaseList::delLast() { delNode(tail_, count_); }

// Walks exactly count_ nodes because the ring has no end. The null node survives.
void BaseList::delAll() {
  ListNode* n = head_;
  for (int32_t i = 0; i < count_; ++i) {
    ListNode* nx = n->next;
    delete_(n);
    n = nx;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
  setModif();
  for (BaseListCursor* c = cursors_; c; c = c->nextCur_) {
    c->node_ = nullptr;
    c->reset();
  }
}

// A missing node is replaced by the null node. Without one, error() is reported and nullptr comes
// back if it returns.
ListNode* BaseList::valNode(ListNode* node) const {
  if (node) return node;
  if (!nullNode_) error(String("BaseList: NULLNODE required and not established!"));
  return nullNode_;
}

ListNode* BaseList::nullClone() const {
  ListNode* n = valNode(nullptr);
  return n ? clone_(n) : nullptr;
}

// Walks from the nearer end. Example: count 10, n 7 starts at the tail (9) and steps twice.
ListNode* BaseList::nodeAt(long n) const {
  if (n < 0 || n >= count_) return nullptr;
  ListNode* p;
  if (n <= count_ / 2) {
    p = head_;
    for (long i = 0; i < n; ++i) p = p->next;
  } else {
    p = tail_;
    for (long i = count_ - 1; i > n; --i) p = p->prev;
  }
  return p;
}

// Takes ownership of `node` in every case. Inside the range it replaces the node in place, and
// cursors on the old node move to the new one.
void BaseList::setNode(ListNode* node, long n) {
  setModif();
  if (count_ > 0 && n >= 0 && n < count_) {
    ListNode* old = nodeAt(n);
    if (count_ == 1) {
      node->next = node->prev = node;
      head_ = tail_ = node;
    } else {
      node->next = old->next;
      node->prev = old->prev;
      old->prev->next = node;
      old->next->prev = node;
      if (old == head_) head_ = node;
      if (old == tail_) tail_ = node;
    }
    for (BaseListCursor* c = cursors_; c; c = c->nextCur_)
      if (c->node_ == old) c->node_ = node;
    delete_(old);
    return;
  }
  // Past the end, the gap is padded with null-node clones. Example: count 2, n 5 adds pads at 2,
  // 3, 4 and then `node` at 5.
  if (n > 0) {
    while (count_ < n) {
      ListNode* pad = nullClone();
      if (!pad) {  // no null node: the fatal report returned (no handler)
        delete_(node);
        return;
      }
      linkBack(pad);
    }
    linkBack(node);
  } else {
    // A negative n prepends -n-1 pads and then `node`, shifting all positions by -n. Example: n -3
    // adds two pads before `node`. Cursors waiting at -3..-1 become 0..2, and cursors on nodes
    // move up by 3.
    for (long i = 0; i < -n - 1; ++i) {
      ListNode* pad = nullClone();
      if (!pad) {
        delete_(node);
        return;
      }
      linkFront(pad);
    }
    linkFront(node);
    for (BaseListCursor* c = cursors_; c; c = c->nextCur_) {
      if (c->node_)
        c->inc(-n);
      else if (c->order_ >= n && c->order_ <= -1)
        c->order_ = static_cast<int32_t>(c->order_ - n);
    }
  }
  // Cursors whose waiting position now exists get its node.
  for (BaseListCursor* c = cursors_; c; c = c->nextCur_)
    if (!c->node_ && c->order_ >= 0 && c->order_ < count_) c->goTo(c->order_);
}

// ---- BaseListCursor -------------------------------------------------------

BaseListCursor::BaseListCursor() : order_(0), node_(nullptr), list_(nullptr), nextCur_(nullptr), prevCur_(nullptr) {}

// Registers with the list and starts at position 0 on the head. On an empty list it holds no node.
BaseListCursor::BaseListCursor(BaseList const& l)
    : order_(0), node_(l.head_), list_(const_cast<BaseList*>(&l)), nextCur_(nullptr), prevCur_(nullptr) {
  list_->link(this);
}

// Takes the same position but is registered as a cursor of its own.
BaseListCursor::BaseListCursor(BaseListCursor const& o)
    : order_(o.order_), node_(o.node_), list_(o.list_), nextCur_(nullptr), prevCur_(nullptr) {
  if (list_) list_->link(this);
}

BaseListCursor::~BaseListCursor() {
  if (list_) list_->unlink(this);
}

BaseListCursor& BaseListCursor::operator=(BaseListCursor const& o) {
  if (this == &o) return *this;
  if (list_) list_->unlink(this);
  list_ = o.list_;
  node_ = o.node_;
  order_ = o.order_;
  if (list_) list_->link(this);
  return *this;
}

BaseListCursor& BaseListCursor::operator=(BaseList const& l) {
  if (list_) list_->unlink(this);
  list_ = const_cast<BaseList*>(&l);
  node_ = l.head_;
  order_ = 0;
  list_->link(this);
  return *this;
}

void BaseListCursor::clear() {
  if (list_) list_->unlink(this);
  list_ = nullptr;
  node_ = nullptr;
  order_ = 0;
}

// Without a node it repositions by lookup. Otherwise it walks, and on running off either end it
// drops its node but still advances its order by the full `n`. Example: at 1 in [a,b,c], next(5)
// gives order 6 and no node.
void BaseListCursor::next(long n) {
  if (!list_ || !node_) {
    goTo(order_ + n);
    return;
  }
  bool fell = false;
  if (n < 0) {
    for (long i = 0; i < -n; ++i) {
      if (node_ == list_->head_) {
        fell = true;
        break;
      }
      node_ = node_->prev;
    }
  } else {
    for (long i = 0; i < n; ++i) {
      if (node_ == list_->tail_) {
        fell = true;
        break;
      }
      node_ = node_->next;
    }
  }
  order_ = static_cast<int32_t>(order_ + n);
  if (fell) node_ = nullptr;
}

// inc, dec and reset change only the order. The list uses them to keep positions in step while
// nodes stay put.
void BaseListCursor::inc(long n) { order_ = static_cast<int32_t>(order_ + n); }

void BaseListCursor::dec(long n) { order_ = static_cast<int32_t>(order_ - n); }

long BaseListCursor::cmp(BaseListCursor const& o) const { return static_cast<long>(order_) - o.order_; }

void BaseListCursor::reset() { order_ = 0; }

// Outside the list nodeAt gives nullptr, so the cursor keeps the order and holds no node.
void BaseListCursor::goTo(long n) {
  order_ = static_cast<int32_t>(n);
  node_ = list_ ? list_->nodeAt(n) : nullptr;
}

void BaseListCursor::goToFirst() {
  if (!list_) return;
  node_ = list_->head_;
  order_ = 0;
}

// On an empty list this gives order -1 with no node.
void BaseListCursor::goToLast() {
  if (!list_) return;
  node_ = list_->tail_;
  order_ = list_->count_ - 1;
}

ListNode* BaseListCursor::currNode() const {
  if (!list_) return nullptr;
  return list_->valNode(node_);
}

// Inserts before the current node. Every cursor at or after this position, itself included, moves
// up, so it stays on the same node. Without a node it goes through setNode, padding as needed.
void BaseListCursor::insNode(ListNode* p) {
  if (!list_) return;
  if (!node_) {
    setNode(p);
    return;
  }
  if (node_ == list_->head_) {
    list_->insNode(p, true);
    return;
  }
  p->next = node_;
  p->prev = node_->prev;
  node_->prev->next = p;
  node_->prev = p;
  ++list_->count_;
  list_->setModif();
  int32_t from = order_;
  for (BaseListCursor* c = list_->cursors_; c; c = c->nextCur_)
    if (c->order_ >= from) c->inc(1);
}

// Inserts after the current node. Only cursors past this position move up.
void BaseListCursor::addNode(ListNode* p) {
  if (!list_) return;
  if (!node_) {
    setNode(p);
    return;
  }
  if (node_ == list_->tail_) {
    list_->addNode(p, true);
    return;
  }
  p->prev = node_;
  p->next = node_->next;
  node_->next->prev = p;
  node_->next = p;
  ++list_->count_;
  list_->setModif();
  int32_t from = order_ + 1;
  for (BaseListCursor* c = list_->cursors_; c; c = c->nextCur_)
    if (c->order_ >= from) c->inc(1);
}

void BaseListCursor::setNode(ListNode* p) {
  if (list_) list_->setNode(p, order_);
}

void BaseListCursor::del() {
  if (list_ && node_) list_->delNode(node_, order_);
}

// Each clone goes in right after the cursor, so walking `o` backward keeps its order.
void BaseListCursor::addList(BaseList const& o) {
  if (!list_ || &o == list_) return;
  ListNode* n = o.tail_;
  for (int32_t i = 0; i < o.count_; ++i, n = n->prev) addNode(list_->clone_(n));
}

// Each clone goes in before the cursor's node, which the cursor keeps, so walking forward keeps
// `o`'s order.
void BaseListCursor::insList(BaseList const& o) {
  if (!list_ || &o == list_) return;
  ListNode* n = o.head_;
  for (int32_t i = 0; i < o.count_; ++i, n = n->next) insNode(list_->clone_(n));
}

// ---- typed lists ----------------------------------------------------------

BasePtrList::BasePtrList() : BaseList(deletePtrNode, clonePtrNode) { setNullNode(new PtrNode(nullptr)); }

// Without a null node, first() and last() on an empty list report an error.
StringList::StringList() : BaseList(deleteStringNode, cloneStringNode) {}

// With this one, an empty list's first() and last() give a copy of `nullLine`.
StringList::StringList(String const& nullLine) : BaseList(deleteStringNode, cloneStringNode) {
  setNullNode(new StringN(nullLine));
}

String StringList::first() const { return static_cast<StringN*>(valNode(head()))->str; }

String StringList::last() const { return static_cast<StringN*>(valNode(tail()))->str; }
