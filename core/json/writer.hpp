// The exact JSON writer: members appear in the order they are written, numbers in one fixed
// format, strings escaped by the one shared routine. Two layouts: pretty (two spaces per
// level, one member per line, empty containers as {} and []) and compact (no white space).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::json {

enum class Layout : std::uint8_t { kCompact, kPretty };

// Appends a double by the one number rule: the shortest digits that read back as the same
// double; positional notation with at least one digit after the point when the decimal
// exponent lies in -5..15 (0.5, 1.0, 0.00001), scientific otherwise (1e+16, 1.5e-7);
// negative zero is -0.0; a value that is not finite is written as null.
void append_double(std::string& out, double value);
std::string format_double(double value);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::kCompact) : layout_(layout) {}

  // Continues an object the caller has already opened in `out` (the page form appends
  // members to a reply that is being written): the next key gets a "," first unless
  // `first_member` is true.
  static Writer appending_to_object(std::string out, bool first_member);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member (inside an object).
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void uint(std::uint64_t value);
  void sint(std::int64_t value);
  void number(double value);
  void string(std::string_view value);
  // A value that is already JSON text in the writer's layout.
  void raw(std::string_view json);

  // A value writer refuses a value (for example a path that is not UTF-8): the first
  // message sticks, and the caller reports it instead of the text.
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }

  Layout layout() const { return layout_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool empty = true;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  Layout layout_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

}  // namespace korvel::json
