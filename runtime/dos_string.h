// Str<N>: the door's string, a length-prefixed run of at most N bytes
// (code page 437), stored in place. Every field and variable carries its
// declared maximum in its type: assigning or appending a longer text keeps
// the first characters that fit. Comparisons are exact and case-sensitive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t N>
class Str {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr Str() = default;
  constexpr Str(std::string_view text) { Assign(text); }            // NOLINT: implicit by design
  constexpr Str(const char* text) : Str(std::string_view(text)) {}  // NOLINT
  template <std::size_t M>
  constexpr Str(const Str<M>& other) {  // NOLINT: any width converts, cutting
    Assign(other);
  }

  constexpr void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_);
  }
  constexpr Str& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  constexpr Str& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  // From another width: the bound is stated in terms of both capacities, so
  // the compiler can see that the copy stays inside both objects.
  template <std::size_t M>
  constexpr void Assign(const Str<M>& other) {
    constexpr std::size_t kLimit = M < N ? M : N;
    std::size_t take = other.Length() < kLimit ? other.Length() : kLimit;
    std::copy_n(other.Data(), take, chars_);
    length_ = static_cast<std::uint8_t>(take);
  }
  template <std::size_t M>
  constexpr Str& operator=(const Str<M>& other) {
    Assign(other);
    return *this;
  }

  constexpr void Append(std::string_view text) {
    std::size_t room = N - length_;
    std::size_t take = std::min(text.size(), room);
    std::copy_n(text.data(), take, chars_ + length_);
    length_ = static_cast<std::uint8_t>(length_ + take);
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  template <std::size_t M>
  constexpr void Append(const Str<M>& other) {
    Append(other.View());
  }

  // Lets `fill` write characters in place, at most N, and keeps as many as
  // it returns: for a reader whose line would otherwise be copied twice.
  template <typename Fill>
  constexpr void FillWith(Fill fill) {
    std::size_t got = fill(chars_, N);
    length_ = static_cast<std::uint8_t>(got < N ? got : N);
  }

  // Shortens to `length` characters; a longer length changes nothing.
  constexpr void Truncate(std::size_t length) {
    if (length < length_) length_ = static_cast<std::uint8_t>(length);
  }
  constexpr void Clear() { length_ = 0; }
  constexpr void DropLast() {
    if (length_ > 0) --length_;
  }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr bool Full() const { return length_ == N; }
  constexpr std::string_view View() const { return {chars_, length_}; }
  constexpr const char* Data() const { return chars_; }

  // Characters by 0-based position, within Length().
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>(chars_[i]); }
  constexpr char Last() const { return length_ ? chars_[length_ - 1] : '\0'; }

  friend constexpr bool operator==(const Str& a, std::string_view b) { return a.View() == b; }
  template <std::size_t M>
  friend constexpr bool operator==(const Str& a, const Str<M>& b) {
    return a.View() == b.View();
  }

 private:
  std::uint8_t length_ = 0;
  char chars_[N] = {};
};

// The common widths of the door.
using String = Str<255>;
