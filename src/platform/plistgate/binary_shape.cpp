// SPDX-License-Identifier: LGPL-2.1-or-later
// The structural check of binary property lists ("bplist00").
//
// Layout: the 8-byte magic, the objects, the offset table (one big-endian
// offset of `offsetSize` bytes per object) and a 32-byte trailer: 6 unused
// bytes, offsetSize, refSize, the object count, the root's index and the
// table's offset, each of those three 8 bytes big-endian. An object starts
// with a marker byte: the high nibble is its type, the low nibble its length,
// or 0xF followed by an integer object (0x1N and 2^N bytes) that holds it.
// Containers hold `refSize`-byte indexes of objects: arrays and sets one per
// element, dictionaries all keys and then all values.
//
// libplist 2.2 reads the same layout; where it accepts widths this check
// does not (lengths or references wider than 8 bytes, objects inside the
// magic) no writer produces them, and the list is refused as malformed.
#include "binary_shape.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace plistgate {
namespace detail {

namespace {

constexpr size_t kTrailerSize = 32;
constexpr size_t kHeaderSize = 8;

// Buffers under ZeroedArray's mapping size that each thread keeps from one
// check to the next: even a request of a few KB from the heap (anything past
// its small sizes) first consolidates every small block libplist freed, which
// for a message of a few KB cost as much as checking it.
class SmallBuffers {
 public:
  static constexpr size_t kSlots = 2;  // a check uses two arrays
  // A zero-filled buffer of `bytes`, or null when every slot is in use.
  void* take(size_t bytes, size_t& slot) {
    for (slot = 0; slot < kSlots; ++slot) {
      if (m_inUse[slot]) continue;
      if (m_buffers[slot].size() < bytes) m_buffers[slot].resize(bytes);
      std::memset(m_buffers[slot].data(), 0, bytes);
      m_inUse[slot] = true;
      return m_buffers[slot].data();
    }
    return nullptr;
  }
  void give(size_t slot) { m_inUse[slot] = false; }

 private:
  std::vector<unsigned char> m_buffers[kSlots];
  bool m_inUse[kSlots] = {};
};

SmallBuffers& smallBuffers() {
  thread_local SmallBuffers buffers;
  return buffers;
}

// A zero-filled array of a size fixed at creation. Large ones are mapped
// straight from the kernel: their pages cost nothing until touched (an
// object count that claims more than the list holds stays cheap), and they
// bypass the heap, whose large requests would first consolidate every small
// block libplist freed. Small ones come from the thread's SmallBuffers.
template <typename T>
class ZeroedArray {
 public:
  explicit ZeroedArray(size_t count) : m_bytes(std::max<size_t>(count, 1) * sizeof(T)) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "buffers are aligned as the heap aligns");
    if (m_bytes >= kMapAtLeast) {
      void* mapped = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      m_mapped = mapped != MAP_FAILED;
      if (m_mapped) m_data = static_cast<T*>(mapped);
    } else if (void* kept = smallBuffers().take(m_bytes, m_slot)) {
      m_data = static_cast<T*>(kept);
      m_kept = true;
    }
    if (!m_data) m_data = static_cast<T*>(std::calloc(1, m_bytes));
  }
  ~ZeroedArray() {
    if (m_mapped) ::munmap(m_data, m_bytes);
    else if (m_kept) smallBuffers().give(m_slot);
    else std::free(m_data);
  }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  bool valid() const { return m_data != nullptr; }
  T& operator[](size_t i) { return m_data[i]; }

 private:
  static constexpr size_t kMapAtLeast = 64 * 1024;
  size_t m_bytes;
  T* m_data = nullptr;
  bool m_mapped = false;
  bool m_kept = false;
  size_t m_slot = 0;
};

// What one object is: a container with its references, or a leaf with the
// bytes of text or data it holds.
struct Object {
  unsigned type = 0;  // the marker's high nibble
  bool container = false;
  uint64_t refsAt = 0;    // offset of the first reference
  uint64_t refCount = 0;  // references: elements, or keys and values
  uint64_t leafBytes = 0;
};

// The expansion of a finished container or of a leaf.
struct Expansion {
  uint32_t depth;  // container levels, this one included (0 for a leaf)
  uint32_t nodes;
  uint32_t bytes;
  uint32_t work;
};

// With kBuildable, the walk also notes what libplist 2.2 would not build
// (checkBinaryShape in binary_shape.h lists it); without, that costs nothing.
template <bool kBuildable>
class Checker {
 public:
  Checker(const unsigned char* data, size_t length, const BinaryLimits& limits, std::string& reason)
      : m_data(data), m_length(length), m_limits(limits), m_reason(reason) {}

  Verdict run() {
    if (m_length < kHeaderSize + kTrailerSize) return fail(Verdict::Malformed, "too short for a binary property list");
    const Trailer trailer = readTrailer(m_data, m_length);
    m_offsetSize = trailer.offsetSize;
    m_refSize = trailer.refSize;
    m_objectCount = trailer.objectCount;
    const uint64_t root = trailer.root;
    m_tableAt = trailer.tableAt;
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
      return fail(Verdict::Malformed, "offsets or references are not 1 to 8 bytes wide");
    if (m_objectCount == 0) return fail(Verdict::Malformed, "the list holds no object");
    const uint64_t tableEnd = m_length - kTrailerSize;
    if (m_tableAt < kHeaderSize || m_tableAt >= tableEnd ||
        m_objectCount > (tableEnd - m_tableAt) / m_offsetSize)
      return fail(Verdict::OutOfRange, "the offset table lies outside the list");
    if (root >= m_objectCount) return fail(Verdict::OutOfRange, "the root index is out of range");
    // Every object has an entry of at least one byte in the table, so this
    // is bounded by the input's length.
    ZeroedArray<uint32_t> slot(static_cast<size_t>(m_objectCount));
    // Each object but the root is reached through a reference of at least
    // one byte before the table, so fewer objects than that can be reached.
    m_doneCapacity = static_cast<uint32_t>(std::min<uint64_t>(m_objectCount, std::min<uint64_t>(m_tableAt, UINT32_MAX - 1)));
    ZeroedArray<Expansion> done(m_doneCapacity);
    if (!slot.valid() || !done.valid()) return fail(Verdict::TooManyNodes, "no memory to check the list");
    m_slot = &slot;
    m_done = &done;
    return walk(root);
  }

  // After an accepted run with kBuildable: whether libplist builds a tree.
  bool buildable() const { return !m_unbuildable; }

 private:
  static constexpr uint32_t kUnseen = 0;
  static constexpr uint32_t kOpen = UINT32_MAX;

  struct Frame {
    uint64_t index;
    Object object;
    uint64_t next = 0;  // next reference to follow
    uint64_t nodes = 1, bytes = 0, work = 0;
    uint32_t childDepth = 0;
  };

  Verdict fail(Verdict verdict, const std::string& why) {
    m_reason = why;
    return verdict;
  }

  // Reads the object `index`: false (with the verdict set) when it does not
  // lie inside the object area.
  bool read(uint64_t index, Object& object) {
    const uint64_t entry = m_tableAt + index * m_offsetSize;
    const uint64_t at = bigEndian(m_data + entry, m_offsetSize);
    if (at < kHeaderSize || at >= m_tableAt) return refuse(Verdict::OutOfRange, "an object's offset", index);
    ObjectHead head;
    const Verdict headVerdict = readObjectHead(m_data, m_tableAt, at, head);
    if (headVerdict != Verdict::Accepted) return refuse(headVerdict, "an object's length", index);
    const unsigned type = head.type, low = head.low;
    const uint64_t count = head.count, body = head.body;
    const uint64_t room = m_tableAt - body;  // bytes between the body and the table
    object = Object();
    object.type = type;
    switch (type) {
      case 0x0:  // null, false, true
        if (kBuildable) noteUnbuildable(head);
        return true;
      case 0x1:  // integers of 1 to 16 bytes
      case 0x2:  // reals of 4 or 8 bytes
        if (low > 4 || (uint64_t(1) << low) > room) return refuse(Verdict::OutOfRange, "a number", index);
        if (kBuildable) noteUnbuildable(head);
        return true;
      case 0x3:  // dates
        if (low != 3 || room < 8) return refuse(Verdict::OutOfRange, "a date", index);
        return true;
      case 0x4:  // data
      case 0x5:  // ASCII text
        if (count > room) return refuse(Verdict::OutOfRange, "a text or data object", index);
        object.leafBytes = count;
        return true;
      case 0x6:  // UTF-16 text; libplist stores it as UTF-8, up to 3 bytes a unit
        if (count > room / 2) return refuse(Verdict::OutOfRange, "a text object", index);
        object.leafBytes = count * 3;
        if (kBuildable) noteUnbuildable(head);
        return true;
      case 0x8:  // UID of 1 to 16 bytes
        if (uint64_t(low) + 1 > room) return refuse(Verdict::OutOfRange, "a UID", index);
        if (kBuildable) noteUnbuildable(head);
        return true;
      case 0xA:  // array
      case 0xC:  // set, read as an array
      case 0xD: {  // dictionary
        const uint64_t perEntry = type == 0xD ? 2 : 1;
        if (count > room / m_refSize / perEntry) return refuse(Verdict::OutOfRange, "a container's references", index);
        object.container = true;
        object.refsAt = body;
        object.refCount = count * perEntry;
        return true;
      }
      default:
        return refuse(Verdict::Malformed, "an object of unknown type", index);
    }
  }

  // Notes an object, checked to lie inside the list, that libplist reads
  // but builds no node of: its whole parse then gives no tree.
  void noteUnbuildable(const ObjectHead& head) {
    switch (head.type) {
      case 0x0:  // only false (8) and true (9) are nodes
        if (head.low != 0x8 && head.low != 0x9) m_unbuildable = true;
        break;
      case 0x2:  // reals of 4 or 8 bytes
        if (head.low != 2 && head.low != 3) m_unbuildable = true;
        break;
      case 0x6:  // libplist converts no UTF-16 text of zero units
        if (head.count == 0) m_unbuildable = true;
        break;
      case 0x8: {  // UIDs up to 2^32 - 1; one wider than 8 bytes is read from its last 8
        const unsigned width = head.low + 1;
        const uint64_t value = width <= 8 ? bigEndian(m_data + head.body, width) : bigEndian(m_data + head.body + width - 8, 8);
        if (value > UINT32_MAX) m_unbuildable = true;
        break;
      }
      default:
        break;
    }
  }

  // The marker type of an object already read.
  unsigned typeOf(uint64_t index) const {
    return m_data[bigEndian(m_data + m_tableAt + index * m_offsetSize, m_offsetSize)] >> 4;
  }

  static bool isText(unsigned type) { return type == 0x5 || type == 0x6; }

  bool refuse(Verdict verdict, const char* what, uint64_t index) {
    m_verdict = verdict;
    m_reason = std::string(what) + (verdict == Verdict::OutOfRange ? " lies outside the list" : " is malformed") +
               " (object " + std::to_string(index) + ")";
    return false;
  }

  Verdict limit(Verdict verdict, const char* what, uint64_t limit) {
    return fail(verdict, std::string("it expands into more than ") + std::to_string(limit) + " " + what);
  }

  // Adds a finished child's expansion to its parent's frame.
  static void addChild(Frame& parent, uint64_t nodes, uint64_t bytes, uint64_t work, uint32_t depth) {
    parent.nodes += nodes;
    parent.bytes += bytes;
    parent.work += work + nodes;  // each node of the child sits one level lower in the parent
    parent.childDepth = std::max(parent.childDepth, depth);
  }

  // Depth-first over the references from the root, with an explicit stack:
  // each object is read and expanded once and its expansion kept in m_done.
  Verdict walk(uint64_t root) {
    Object object;
    if (!read(root, object)) return m_verdict;
    if (!object.container) {
      if (object.leafBytes > m_limits.maxBytes) return limit(Verdict::TooManyBytes, "bytes of text and data", m_limits.maxBytes);
      return Verdict::Accepted;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{root, object});
    slotOf(root) = kOpen;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.object.refCount) {
        // Finished: its own numbers are final and within the limits.
        const Expansion done{top.childDepth + 1, static_cast<uint32_t>(top.nodes), static_cast<uint32_t>(top.bytes),
                             static_cast<uint32_t>(top.work)};
        if (!keep(top.index, done)) return m_verdict;
        stack.pop_back();
        if (!stack.empty()) addChild(stack.back(), done.nodes, done.bytes, done.work, done.depth);
        if (!stack.empty() && !withinLimits(stack.back())) return m_verdict;
        continue;
      }
      const uint64_t child = bigEndian(m_data + top.object.refsAt + top.next * m_refSize, m_refSize);
      // Dictionaries hold their keys first.
      const bool key = kBuildable && top.object.type == 0xD && top.next < top.object.refCount / 2;
      ++top.next;
      if (child >= m_objectCount) return fail(Verdict::OutOfRange, "a reference names an object that does not exist");
      const uint32_t slot = slotOf(child);
      if (slot == kOpen) return fail(Verdict::Cycle, "a container contains itself (object " + std::to_string(child) + ")");
      if (slot != kUnseen) {
        if (key && !isText(typeOf(child))) m_unbuildable = true;
        const Expansion& seen = (*m_done)[slot - 1];
        addChild(top, seen.nodes, seen.bytes, seen.work, seen.depth);
        if (!withinLimits(top)) return m_verdict;
        continue;
      }
      Object next;
      if (!read(child, next)) return m_verdict;
      if (key && !isText(next.type)) m_unbuildable = true;
      if (!next.container) {
        // Leaves are remembered too: writers share them most.
        const Expansion leaf{0, 1, static_cast<uint32_t>(std::min<uint64_t>(next.leafBytes, UINT32_MAX)), 0};
        if (!keep(child, leaf)) return m_verdict;
        addChild(top, leaf.nodes, leaf.bytes, 0, 0);
        if (!withinLimits(top)) return m_verdict;
        continue;
      }
      if (stack.size() + 1 > m_limits.maxDepth)
        return fail(Verdict::TooDeep, "containers nest deeper than " + std::to_string(m_limits.maxDepth) + " levels");
      slotOf(child) = kOpen;
      stack.push_back(Frame{child, next});
    }
    return Verdict::Accepted;
  }

  // The frame's running sums only grow, so a frame over a limit already
  // means the whole tree is.
  bool withinLimits(const Frame& frame) {
    if (frame.nodes > m_limits.maxNodes) m_verdict = limit(Verdict::TooManyNodes, "nodes", m_limits.maxNodes);
    else if (frame.bytes > m_limits.maxBytes) m_verdict = limit(Verdict::TooManyBytes, "bytes of text and data", m_limits.maxBytes);
    else if (frame.work > m_limits.maxWork) m_verdict = limit(Verdict::TooManyNodes, "node levels (nodes times their depth)", m_limits.maxWork);
    else return true;
    return false;
  }

  const unsigned char* m_data;
  const size_t m_length;
  const BinaryLimits& m_limits;
  std::string& m_reason;
  Verdict m_verdict = Verdict::Malformed;
  bool m_unbuildable = false;
  unsigned m_offsetSize = 0, m_refSize = 0;
  uint64_t m_objectCount = 0, m_tableAt = 0;
  // Per object: kUnseen, kOpen while on the stack, or 1 + its index in m_done.
  ZeroedArray<uint32_t>* m_slot = nullptr;
  // The expansions worked out so far, m_doneCount of them.
  ZeroedArray<Expansion>* m_done = nullptr;
  uint32_t m_doneCount = 0, m_doneCapacity = 0;

  uint32_t& slotOf(uint64_t index) { return (*m_slot)[static_cast<size_t>(index)]; }
  // Keeps the expansion of object `index`; false (with the verdict set)
  // when there is no room, which the bound in run() rules out.
  bool keep(uint64_t index, const Expansion& expansion) {
    if (m_doneCount == m_doneCapacity) {
      m_verdict = fail(Verdict::Malformed, "more objects reached than the list can refer to");
      return false;
    }
    (*m_done)[m_doneCount] = expansion;
    slotOf(index) = ++m_doneCount;
    return true;
  }
};

}  // namespace

Verdict checkBinaryShape(const unsigned char* data, size_t length, const BinaryLimits& limits, std::string& reason,
                         bool* buildable) {
  // The limits must fit the 32-bit fields kept per container.
  BinaryLimits bounded = limits;
  bounded.maxNodes = std::min<uint64_t>(bounded.maxNodes, UINT32_MAX);
  bounded.maxBytes = std::min<uint64_t>(bounded.maxBytes, UINT32_MAX);
  bounded.maxWork = std::min<uint64_t>(bounded.maxWork, UINT32_MAX);
  if (!buildable) return Checker<false>(data, length, bounded, reason).run();
  Checker<true> checker(data, length, bounded, reason);
  const Verdict verdict = checker.run();
  *buildable = verdict == Verdict::Accepted && checker.buildable();
  return verdict;
}

}  // namespace detail
}  // namespace plistgate
