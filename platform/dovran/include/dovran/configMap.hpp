#pragma once

#include <chrono>
#include <map>
#include <string>

namespace m1::dovran {

// Settings of an activity by dotted key ("cfg.receive.cpu"), held as text.
// Reading a missing key or a text that is not a number throws
// std::runtime_error naming the key.
class ConfigMap {
public:
    void Set(const std::string& key, const std::string& value) { m_values[key] = value; }
    std::string GetStr(const std::string& key) const;
    int GetInt(const std::string& key) const;
    std::chrono::milliseconds GetMilliseconds(const std::string& key) const;

private:
    std::map<std::string, std::string> m_values;
};

}  // namespace m1::dovran
