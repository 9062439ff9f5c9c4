// The panel's messages as JSON: one object at a time, its members added in
// order. Strings are escaped (control and non-ASCII bytes as \u00XX, so a
// message is ASCII whatever a name holds); numbers that are not finite are
// null, as JSON has no other word for them.
#pragma once

#include <string>
#include <string_view>

namespace tirelk {

std::string json_string(std::string_view s);
std::string json_number(double v);

class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view text) { return raw(key, json_string(text)); }
    JsonObject& add(std::string_view key, const char* text) { return raw(key, json_string(text)); }
    JsonObject& add(std::string_view key, const std::string& text) { return raw(key, json_string(text)); }
    JsonObject& add(std::string_view key, double v) { return raw(key, json_number(v)); }
    JsonObject& add(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
    JsonObject& null(std::string_view key) { return raw(key, "null"); }
    // A value already written as JSON (an array, an object).
    JsonObject& raw(std::string_view key, std::string_view json);
    std::string text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

}  // namespace tirelk
