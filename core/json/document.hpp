// The strict JSON reader: parses text into a tree of positioned nodes.
//
// Every node remembers where it starts and ends in the text, and objects keep their members
// in document order with repeated keys preserved, so that typed readers (record tables,
// manifests, store files) can refuse unknown or repeated keys with exact messages and say
// where reading stopped. Syntax is strict JSON: no comments, no trailing commas, no
// byte-order mark, white space only space, tab, line feed and carriage return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::json {

enum class Kind : std::uint8_t { kNull, kBool, kUint, kInt, kDouble, kString, kArray, kObject };

struct Member;

// One JSON value. Numbers keep their kind: a non-negative integer literal that fits 64 bits
// is kUint, a negative one that fits is kInt, anything else (fraction, exponent or out of
// range) is kDouble.
struct Node {
  Kind kind = Kind::kNull;
  std::size_t begin = 0;  // offset of the value's first byte
  std::size_t end = 0;    // offset one past its last byte (the closing bracket included)
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double real = 0;
  std::string text;             // a string's decoded content
  std::vector<Node> items;      // an array's elements
  std::vector<Member> members;  // an object's members in document order, repeats kept

  bool is_container() const { return kind == Kind::kArray || kind == Kind::kObject; }
  bool is_number() const {
    return kind == Kind::kUint || kind == Kind::kInt || kind == Kind::kDouble;
  }
};

struct Member {
  std::string key;
  std::size_t key_end = 0;      // offset one past the key's closing quote
  std::size_t after_value = 0;  // offset after the value and the white space that follows it
  Node value;
};

// A reading failure: its one-line message and how many bytes had been read when reading
// stopped. Typed readers report their own failures in the same form.
struct ReadFailure {
  std::string message;
  std::size_t consumed = 0;
};

// Line (from 1) and column (bytes of that line up to and including the last byte read; 0
// right after a line feed) of the point where `consumed` bytes have been read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_at(std::string_view text, std::size_t consumed);

// "{message} at line {line} column {column}".
std::string message_with_position(std::string_view text, const ReadFailure& failure);

// One step from the top-level value down to a member: an object member's key, or an array
// element (`element` true) with its position.
struct PathStep {
  bool element = false;
  std::string_view key;
  std::size_t index = 0;
};

struct ReadOptions {
  // Containers may nest this many levels (the outermost counting as the first); one more
  // fails with "recursion limit exceeded".
  unsigned max_depth = 127;
  // Members a reader has no use for: called with the steps to the enclosing object and the
  // member's key. A member it names is still checked to be well-formed JSON, at any depth
  // and without counting against max_depth, but left out of the tree.
  std::function<bool(std::span<const PathStep> parents, std::string_view key)> skip_member;
};

// Parses the one value at the start of `text` (after white space). `*end` receives the
// offset after it. Text after the value is not looked at: see check_trailing.
[[nodiscard]] std::expected<Node, ReadFailure> parse_value(std::string_view text, std::size_t* end,
                                                           ReadOptions options = {});
// Fails with "trailing characters" when anything but white space follows offset `from`.
[[nodiscard]] std::expected<void, ReadFailure> check_trailing(std::string_view text,
                                                              std::size_t from);
// parse_value followed by check_trailing.
[[nodiscard]] std::expected<Node, ReadFailure> parse_document(std::string_view text,
                                                              ReadOptions options = {});

}  // namespace korvel::json
