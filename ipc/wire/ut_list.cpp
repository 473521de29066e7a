/*
 * Keeps objects in doubly linked lists through nodes embedded in them, and maps UTF-16 names to
 * records in a chained hash table. The list operations only relink nodes, so an object stays its
 * owner's unless ClearAndDelete is asked to delete it; the iterator walks from the head along the
 * same links. In the table, Insert and Find lower-case the name in place before hashing, so both
 * reach the same bucket. Changing the table's size or bucket count drops its entries.
 */
#include "ipc/wire/ut_list.h"

#include <new>

// ---- UTList ----

void UTList::Clear() {
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
}

void UTList::AddTail(UTListNode* node) {
  node->previous = tail_;
  node->next = nullptr;
  if (tail_ != nullptr) tail_->next = node;
  tail_ = node;
  if (head_ == nullptr) head_ = node;
  ++count_;
}

// A null position means the end of the list, so the node is appended.
void UTList::InsertBefore(UTListNode* node, UTListNode* position) {
  if (position == nullptr) {
    AddTail(node);
    return;
  }
  node->next = position;
  node->previous = position->previous;
  if (position->previous != nullptr) {
    position->previous->next = node;
  } else {
    head_ = node;
  }
  position->previous = node;
  ++count_;
}

// The node must be in this list: the count drops for whatever node is passed. Its links are
// cleared afterwards so that it can be added again.
void UTList::Remove(UTListNode* node) {
  if (node == nullptr) return;
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else if (head_ == node) {
    head_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else if (tail_ == node) {
    tail_ = node->previous;
  }
  node->previous = nullptr;
  node->next = nullptr;
  if (count_ != 0) --count_;
}

void UTList::AddTailObject(UTListObject* object) {
  if (object != nullptr) AddTail(object->Node());
}

void UTList::RemoveObject(UTListObject* object) {
  if (object != nullptr) Remove(object->Node());
}

void UTList::ClearAndDelete(bool deleteObjects) {
  if (deleteObjects) {
    UTListNode* node = head_;
    while (node != nullptr) {
      // The node lies inside the object being deleted, so its link is read first.
      UTListNode* next = node->next;
      delete node->object;
      node = next;
    }
  }
  Clear();
}

// ---- UTListIterator ----

UTListNode* UTListIterator::NextNode() {
  // The position moves on before the node is handed out, so the caller may remove or delete that
  // node and keep iterating.
  UTListNode* node = current_;
  if (node != nullptr) current_ = node->next;
  return node;
}

UTListObject* UTListIterator::NextObject() {
  UTListNode* node = NextNode();
  return node != nullptr ? node->object : nullptr;
}

// ---- UTNameTable ----

UTNameTable::UTNameTable(uint32_t capacity) { Reserve(capacity); }

UTNameTable::~UTNameTable() {
  Reset();
  delete[] buckets_;
}

bool UTNameTable::Reserve(uint32_t capacity) {
  // Chained entries are reachable only through the buckets, so they are freed before the array
  // goes.
  Reset();
  delete[] buckets_;
  buckets_ = nullptr;
  capacity_ = 0;
  bucketCount_ = 0;
  if (capacity == 0) return true;
  buckets_ = new (std::nothrow) Entry[capacity];
  if (buckets_ == nullptr) return false;
  capacity_ = capacity;
  bucketCount_ = capacity;
  return true;
}

bool UTNameTable::SetBucketCount(uint32_t count) {
  if (count > capacity_) return false;
  Reset();
  bucketCount_ = count;
  return true;
}

// For "ab" this gives 97 * 33 + 98 = 3299, which selects bucket 9 of 10.
uint32_t UTNameTable::Hash(const char16_t* name) {
  uint32_t h = 0;
  for (; *name != 0; ++name) h = h * 33u + *name;
  return h;
}

void UTNameTable::LowerCase(char16_t* name) {
  for (; *name != 0; ++name) {
    char16_t c = *name;
    // Letters of code page 1252 that have a small form: A-Z, and the Latin-1 capitals but the sign of
    // multiplication.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
      *name = static_cast<char16_t>(c + 0x20);
    } else if (c == 0x160 || c == 0x152 || c == 0x17D) {
      *name = static_cast<char16_t>(c + 1);
    } else if (c == 0x178) {
      *name = 0xFF;
    }
  }
}

bool UTNameTable::Insert(char16_t* name, void* record) {
  if (bucketCount_ == 0 || name == nullptr) return false;
  LowerCase(name);
  Entry& bucket = buckets_[Hash(name) % bucketCount_];
  // A null record marks a free bucket, so records must be non-null. The first entry lives in the
  // array itself; later ones are allocated and appended, which lets Find meet the oldest first.
  if (bucket.record == nullptr) {
    bucket.name = name;
    bucket.record = record;
    bucket.next = nullptr;
    return true;
  }
  auto* entry = new (std::nothrow) Entry{name, record, nullptr};
  if (entry == nullptr) return false;
  Entry* last = &bucket;
  while (last->next != nullptr) last = last->next;
  last->next = entry;
  return true;
}

void* UTNameTable::Find(char16_t* name) const {
  if (bucketCount_ == 0 || name == nullptr) return nullptr;
  LowerCase(name);
  const Entry& bucket = buckets_[Hash(name) % bucketCount_];
  if (bucket.record == nullptr) return nullptr;
  for (const Entry* e = &bucket; e != nullptr; e = e->next) {
    const char16_t* a = e->name;
    const char16_t* b = name;
    while (*a != 0 && *a == *b) {
      ++a;
      ++b;
    }
    // The units are equal here only when both names ended together, so a mere prefix does not
    // match.
    if (*a == *b) return e->record;
  }
  return nullptr;
}

void UTNameTable::Reset() {
  for (uint32_t i = 0; i < capacity_; ++i) {
    Entry* e = buckets_[i].next;
    while (e != nullptr) {
      Entry* next = e->next;
      delete e;
      e = next;
    }
    buckets_[i] = Entry{};
  }
}
