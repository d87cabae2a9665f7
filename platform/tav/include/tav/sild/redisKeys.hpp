#pragma once

#include <string>

// Where the online database keeps things in Redis. Data-point paths begin
// with a slash, so every key reads as a prefix followed by the path.
namespace orv::sild::redis_keys {

// Hash of a data point's latest write: value (text), type, timestamp,
// quality, location, locationKey, numSlices, traceContext.
inline std::string Value(const std::string& path) { return "sild:" + path; }

// Hash of a configuration record (data-point records live under
// /sild/datapoints + the point's path).
inline std::string Config(const std::string& configPath) { return "config:" + configPath; }

// Hash of a metadata instance: its property tree flattened with dotted keys,
// "registration" (the value type) and the record's attributes as "@name".
inline std::string Metadata(const std::string& instanceName) { return "config:/metadata/" + instanceName; }

// Hash from external server alias to "host:port".
inline std::string Servers() { return "config:/sild/servers"; }

// Token of the holder of a data point's lock.
inline std::string Lock(const std::string& path) { return "lock:" + path; }

// Hash of the slices of one raw value on an external server, field = index.
inline std::string Raw(const std::string& rawKey) { return "raw:" + rawKey; }

// List of a data point's raw value keys on an external server, oldest first:
// the one its location names and those of writes still under way (or that
// failed before recording theirs); a key leaves it when its value is replaced.
inline std::string RawIndex(const std::string& path) { return "rawidx:" + path; }

// Announcements of new data points.
inline std::string GeneralChannel() { return "sild:general"; }

}  // namespace orv::sild::redis_keys
