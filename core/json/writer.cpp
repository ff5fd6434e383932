/*
 * Builds JSON text in one growing string. The value methods, the begin calls and key first go
 * through before_value, which puts in the comma and, in the pretty layout, the line break that the
 * position calls for, and then append their own text. A stack with one level per open container
 * remembers whether that container already has a member, so begin and end calls must balance and a
 * key must be followed by one value.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/base/json_string.hpp"

namespace korvel::json {

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Negative zero compares equal to 0, so the sign bit has to tell the two apart.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-07"; then lay them out.
  char buf[64];
  // The longest result has about 24 characters, such as -1.7976931348623157e+308, so the buffer
  // cannot run out and r.ec needs no check.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // The view has no terminating zero, hence the copy; atoi takes the sign and the padding, so
  // "-07" gives -7.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      // 1.5e+03 has digits "15" and whole 4, giving 1500.0; 1.2345e+02 has whole 3, giving 123.45.
      auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    } else {
      out += "0.";
      // 1.5e-05 gets four zeros here and becomes 0.000015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(exponent));
}

std::string format_double(double value) {
  std::string s;
  append_double(s, value);
  return s;
}

Writer Writer::appending_to_object(std::string out, bool first_member) {
  Writer w(Layout::kCompact);
  w.out_ = std::move(out);
  // This level stands for the object the caller opened, so end_object can close it.
  w.stack_.push_back(Level{true, first_member});
  return w;
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // key has already placed the separator for this member, so its value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  auto& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (layout_ == Layout::kPretty) newline_indent(stack_.size());
}

void Writer::key(std::string_view name) {
  before_value();
  base::append_json_string(out_, name);
  out_ += layout_ == Layout::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Level{true});
}
void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Level{false});
}
void Writer::end_object() {
  // Read before the pop discards the level; after it, the stack size is the depth of the line that
  // opened the container.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::kPretty) newline_indent(stack_.size());
  out_.push_back('}');
}
void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::kPretty) newline_indent(stack_.size());
  out_.push_back(']');
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}
void Writer::uint(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void Writer::sint(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void Writer::number(double value) {
  before_value();
  append_double(out_, value);
}
void Writer::string(std::string_view value) {
  before_value();
  base::append_json_string(out_, value);
}
void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

}  // namespace korvel::json
