// The IPC library's intrusive doubly linked list and its name hash table.
#pragma once

#include <cstddef>
#include <cstdint>

class UTListObject;

// The links that an object kept in a list embeds. `object` names the object that embeds the node.
struct UTListNode {
  UTListNode* previous = nullptr;
  UTListNode* next = nullptr;
  UTListObject* object = nullptr;
};

// Base of objects kept in a `UTPtrList`: the node is found from the object and back.
class UTListObject {
 public:
  UTListObject() { node_.object = this; }
  virtual ~UTListObject() = default;
  UTListObject(const UTListObject&) = delete;
  UTListObject& operator=(const UTListObject&) = delete;
  UTListNode* Node() { return &node_; }

 private:
  UTListNode node_;
};

class UTList {
 public:
  UTList() = default;
  UTList(const UTList&) = delete;
  UTList& operator=(const UTList&) = delete;

  void Init() { Clear(); }
  // Zeroes the header; the nodes are left as they are.
  void Clear();
  void AddTail(UTListNode* node);
  // Links `node` in front of `position` (the head when position is the head).
  void InsertBefore(UTListNode* node, UTListNode* position);
  void Remove(UTListNode* node);
  void AddTailObject(UTListObject* object);
  void RemoveObject(UTListObject* object);
  // Deletes every object (when asked) through its virtual destructor, then zeroes the header.
  void ClearAndDelete(bool deleteObjects);

  UTListNode* Head() const { return head_; }
  UTListNode* Tail() const { return tail_; }
  uint32_t Count() const { return count_; }

 private:
  UTListNode* head_ = nullptr;
  UTListNode* tail_ = nullptr;
  uint32_t count_ = 0;
};

// A list of `UTListObject`s.
class UTPtrList : public UTList {};

class UTListIterator {
 public:
  explicit UTListIterator(const UTList& list) : current_(list.Head()) {}
  bool HasMore() const { return current_ != nullptr; }
  UTListObject* Current() const { return current_ != nullptr ? current_->object : nullptr; }
  UTListNode* NextNode();
  UTListObject* NextObject();

 private:
  UTListNode* current_;
};

// A chained hash table of UTF-16 names. Names are stored lower-cased (Insert lower-cases the caller's
// text in place); records are opaque pointers owned by the table's owner. The table owns its bucket array
// and the chained entries.
class UTNameTable {
 public:
  struct Entry {
    char16_t* name = nullptr;
    void* record = nullptr;
    Entry* next = nullptr;
  };

  UTNameTable() = default;
  // A bucket array of `capacity` free buckets; the bucket count starts equal to the capacity.
  explicit UTNameTable(uint32_t capacity);
  ~UTNameTable();
  UTNameTable(const UTNameTable&) = delete;
  UTNameTable& operator=(const UTNameTable&) = delete;

  // Replaces the bucket array by `capacity` free buckets (false without memory).
  bool Reserve(uint32_t capacity);
  uint32_t Capacity() const { return capacity_; }
  uint32_t BucketCount() const { return bucketCount_; }
  // Uses the first `count` buckets (at most the capacity); drops every entry first.
  bool SetBucketCount(uint32_t count);

  // h = h * 33 + unit over the name's units, 32-bit unsigned.
  static uint32_t Hash(const char16_t* name);
  static void LowerCase(char16_t* name);

  // Lower-cases `name` in place and adds the pair; duplicates are not detected. False without buckets
  // or memory.
  bool Insert(char16_t* name, void* record);
  // Lower-cases `name` in place and answers the record of the first exactly equal name, or null.
  void* Find(char16_t* name) const;

  // Calls `visit` for every entry.
  template <typename F>
  void ForEach(F&& visit) const {
    for (uint32_t i = 0; i < bucketCount_; ++i) {
      if (buckets_[i].record == nullptr) continue;
      for (const Entry* e = &buckets_[i]; e != nullptr; e = e->next) visit(e->name, e->record);
    }
  }
  // Frees the chained entries and clears every bucket (the names and records stay the owner's).
  void Reset();

 private:
  Entry* buckets_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t bucketCount_ = 0;
};
