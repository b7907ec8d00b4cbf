#pragma once
// A fixed table of records in static storage, built at load, that a thread of the plugin may
// still be reading or writing at process exit. Nothing waits for those threads, so at exit the
// table is destroyed only when `unreachable` says no other thread can touch it any more;
// otherwise its records are left to the end of the process.
#include <new>

template <class T, int N>
class StaticTable {
 public:
  using Test = bool (*)();

  explicit StaticTable(Test unreachable) : unreachable_(unreachable) {
    for (int i = 0; i < N; ++i) new (slot(i)) T();
  }
  ~StaticTable() {
    if (!unreachable_()) return;
    for (int i = N - 1; i >= 0; --i) (*this)[i].~T();
  }
  StaticTable(const StaticTable&) = delete;
  StaticTable& operator=(const StaticTable&) = delete;

  T& operator[](int i) { return *std::launder(slot(i)); }
  const T& operator[](int i) const { return *std::launder(reinterpret_cast<const T*>(bytes_) + i); }
  T* begin() { return &(*this)[0]; }
  T* end() { return begin() + N; }
  static constexpr int size() { return N; }

 private:
  T* slot(int i) { return reinterpret_cast<T*>(bytes_) + i; }

  alignas(T) unsigned char bytes_[sizeof(T) * N];
  Test unreachable_;
};
