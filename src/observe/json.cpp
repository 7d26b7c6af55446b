/*
 * Builds a JSON object as text in one string. The typed methods turn their value into JSON and
 * pass it to Member, which appends it after its key; Members instead appends another object's
 * finished text. Text adds the braces, so a nested object is copied as it stands when added, and
 * later changes to it do not show.
 */
#include "observe/json.h"

#include <cmath>
#include <cstdio>

namespace observe {

std::string JsonQuoted(const std::string& text) {
  std::string s = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // A byte, not a character: above 0x7F it is shown as the code point of the same value.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          s += buf;
        } else {
          s += ch;
        }
    }
  }
  return s + "\"";
}

// The json text goes in verbatim, so it must already be valid JSON; the key is quoted here.
JsonObject& JsonObject::Member(const std::string& key, const std::string& json) {
  if (!body_.empty()) body_ += ", ";
  body_ += JsonQuoted(key) + ": " + json;
  return *this;
}

JsonObject& JsonObject::String(const std::string& key, const std::string& value) {
  return Member(key, JsonQuoted(value));
}

JsonObject& JsonObject::Integer(const std::string& key, long long value) { return Member(key, std::to_string(value)); }

JsonObject& JsonObject::Number(const std::string& key, double value, int decimals) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return Null(key);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return Member(key, buf);
}

JsonObject& JsonObject::Bool(const std::string& key, bool value) { return Member(key, value ? "true" : "false"); }

JsonObject& JsonObject::Null(const std::string& key) { return Member(key, "null"); }

JsonObject& JsonObject::Object(const std::string& key, const JsonObject& value) { return Member(key, value.Text()); }

JsonObject& JsonObject::Integers(const std::string& key, const std::vector<long long>& values) {
  std::string list;
  for (const long long v : values) list += (list.empty() ? "" : ", ") + std::to_string(v);
  return Member(key, "[" + list + "]");
}

JsonObject& JsonObject::Strings(const std::string& key, const std::vector<std::string>& values) {
  std::string list;
  // An empty string still adds its two quotes, so list.empty() holds for the first item alone.
  for (const std::string& v : values) list += (list.empty() ? "" : ", ") + JsonQuoted(v);
  return Member(key, "[" + list + "]");
}

JsonObject& JsonObject::Objects(const std::string& key, const std::vector<JsonObject>& values) {
  std::string list;
  for (const JsonObject& v : values) list += (list.empty() ? "" : ", ") + v.Text();
  return Member(key, "[" + list + "]");
}

JsonObject& JsonObject::Members(const JsonObject& other) {
  // With either side empty, the comma would stand without a member next to it.
  if (!body_.empty() && !other.body_.empty()) body_ += ", ";
  body_ += other.body_;
  return *this;
}

}  // namespace observe
