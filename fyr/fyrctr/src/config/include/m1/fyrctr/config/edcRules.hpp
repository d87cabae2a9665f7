#pragma once

#include "kop/configRule.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace m1::fyrctr {

class Config;

// The rules of the keys that share the EDC loop's modes among its workers.
// The configuration applies them to every load and SetConfig (the worker
// count for the preset mode count, the slices and mode lists for the segment
// count being set); each run applies them again, for the mode count the loop
// data was built with (Config::m_num_pact).

// Reads text as a whole decimal number: an optional sign, digits, nothing
// else. std::errc::invalid_argument when it is no such number,
// std::errc::result_out_of_range when T cannot hold it; value is set only on
// success.
template <typename T>
std::errc ReadWhole(std::string_view text, T& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::errc::invalid_argument;
    }
    const char* last = text.data() + text.size();
    T read{};
    const auto [end, error] = std::from_chars(text.data(), last, read);
    if (error != std::errc()) return error;
    if (end != last) return std::errc::invalid_argument;
    value = read;
    return std::errc();
}

// "cfg/edc/num_workers": from 1 to one worker per mode.
kop::ConfigRule WorkerCountRule(int modes);
// "cfg/edc/num_workers" of the configuration, for a run: throws
// kop::Exception (kop::Config::Refuse, the key, the value and what is
// allowed) when WorkerCountRule(config.m_num_pact) refuses it, instead of a
// division by zero or a worker without modes deep inside a loop.
int ReadWorkerCount(const Config& config);

// The slices of "cfg/edc/workers/size" for `workers` workers and `modes`
// modes: the modes of each worker's slice, the slices lying end to end. The
// empty text divides evenly: modes / workers each, the remainder to the last
// slice (no slices for a count WorkerCountRule(modes) refuses). Otherwise the
// text holds blank-separated whole numbers of at least 1, one per worker,
// the first `workers` of them adding up to `modes` (more are checked alike
// and not used). Throws kop::Exception (kop::Config::Refuse) otherwise.
std::vector<int> SliceSizes(const std::string& text, int workers, int modes);

// A mode list ("cfg/edc/modes_pdc", "cfg/edc/modes_fdc") as far as it names
// modes: the text split at every single blank, each entry a whole number
// (ReadWhole, after any leading white space such as a tab) from 0 to
// modes - 1. The empty text names none. Reading stops
// at the first entry that is no mode, an empty one included; the caller
// words the fault.
struct ModeList {
    enum class Fault {
        NONE,
        NOT_A_NUMBER,
        OUTSIDE_INT,  // a number no int holds
        OUT_OF_RANGE  // an int below 0 or not below the mode count
    };
    std::vector<int> modes;  // the modes before the fault, in the order given
    Fault fault = Fault::NONE;
    int bad = 0;  // the OUT_OF_RANGE number
};
ModeList ReadModeList(const std::string& text, int modes);

}  // namespace m1::fyrctr
