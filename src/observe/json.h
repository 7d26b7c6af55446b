// A small JSON writer: one object, its members in the order they are added, on one line,
//   {"exit_status": 0, "seconds": 12.345678, "header": {"hid": "FW"}}
// for the program's -JSON file and the simulator's report. Strings are taken as bytes: quotes,
// backslashes, control characters and bytes above 0x7F are escaped, so any input gives valid JSON.
#ifndef TABURNER_OBSERVE_JSON_H
#define TABURNER_OBSERVE_JSON_H

#include <string>
#include <vector>

namespace observe {

class JsonObject {
 public:
  JsonObject& String(const std::string& key, const std::string& value);
  JsonObject& Integer(const std::string& key, long long value);
  // A number with `decimals` places; null when it is not finite.
  JsonObject& Number(const std::string& key, double value, int decimals = 6);
  JsonObject& Bool(const std::string& key, bool value);
  JsonObject& Null(const std::string& key);
  JsonObject& Object(const std::string& key, const JsonObject& value);
  JsonObject& Integers(const std::string& key, const std::vector<long long>& values);
  JsonObject& Strings(const std::string& key, const std::vector<std::string>& values);
  JsonObject& Objects(const std::string& key, const std::vector<JsonObject>& values);
  // The members of `other`, in their order, after those added so far.
  JsonObject& Members(const JsonObject& other);

  std::string Text() const { return "{" + body_ + "}"; }

 private:
  JsonObject& Member(const std::string& key, const std::string& json);
  std::string body_;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuoted(const std::string& text);

}  // namespace observe

#endif
