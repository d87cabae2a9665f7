/*
 * Checks and splits the EDC loop's worker settings. The worker count is tested against a range
 * rule built from the mode count. Slice sizes are either derived by even division or parsed and
 * summed against the mode count. Mode lists are read entry by entry into a ModeList that records
 * the first fault. Refusals go through kop::Config::Refuse with the key, the offending text and
 * what is allowed.
 */
#include "m1/fyrctr/config/edcRules.hpp"

#include "kop/config.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "tavbase/configng/tavConfigScalarValue.hpp"

#include <cctype>
#include <sstream>

namespace m1::fyrctr {

kop::ConfigRule WorkerCountRule(int modes) { return kop::ConfigRule::IntRange(1, modes); }

int ReadWorkerCount(const Config& config) {
    const int workers = config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS);
    const kop::ConfigRule rule = WorkerCountRule(config.m_num_pact);
    orv::configng::TavConfigScalarValue value;
    value = workers;
    if (!rule.Accepts(value)) kop::Config::Refuse(KEY_CFG_EDC_NUM_WORKERS, std::to_string(workers), rule.Allowed());
    return workers;
}

std::vector<int> SliceSizes(const std::string& text, int workers, int modes) {
    if (text.empty()) {
        if (workers < 1 || workers > modes) return {};
        // Example: 10 modes and 3 workers give 10 / 3 = 3 each, and the remainder of 1 goes to the
        // last slice: 3, 3, 4. Since workers is at least 1 here, back() always exists.
        std::vector<int> sizes(static_cast<std::size_t>(workers), modes / workers);
        sizes.back() += modes % workers;
        return sizes;
    }
    std::istringstream items(text);
    std::vector<int> sizes;
    long long count = 0;
    long long total = 0;  // held at most one past the modes, so that no sum overflows
    bool whole = true;
    // operator>> splits at any run of white space, so doubled blanks or tabs are harmless here,
    // unlike in ReadModeList.
    for (std::string item; items >> item; ++count) {
        long long size = 0;
        // Once an item fails, whole stays false. Later items are still counted but no longer read.
        whole = whole && ReadWhole(item, size) == std::errc() && size >= 1;
        if (whole && count < workers) {
            // Example: 10 modes, 3 workers, text "4 4 4". The total goes 4, then 8, then 4 > 10 -
            // 8 clamps it to 11. Only 4 and 4 are kept, and the check below refuses the text.
            total = size > modes - total ? modes + 1LL : total + size;
            if (total <= modes) sizes.push_back(static_cast<int>(size));
        }
    }
    if (!whole || count < workers || total != modes) {
        kop::Config::Refuse(KEY_CFG_EDC_WORKERS_SIZE, text,
                            "one slice size of at least 1 per worker (" + std::to_string(workers) +
                                "), the sizes adding up to the " + std::to_string(modes) + " modes, or nothing");
    }
    return sizes;
}

ModeList ReadModeList(const std::string& text, int modes) {
    ModeList list;
    if (text.empty()) return list;
    std::size_t from = 0;
    for (;;) {
        // Each single blank ends an entry. Two blanks in a row, or a trailing blank, therefore
        // yield an empty entry, which ReadWhole rejects and which becomes NOT_A_NUMBER.
        const std::size_t blank = text.find(' ', from);
        std::string_view entry =
            std::string_view(text).substr(from, blank == std::string::npos ? std::string::npos : blank - from);
        // White space before the number, a tab say, is skipped; after it, it is a fault like any other character.
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())) != 0) entry.remove_prefix(1);
        int mode = 0;
        const std::errc read = ReadWhole(entry, mode);
        if (read == std::errc::result_out_of_range) {
            list.fault = ModeList::Fault::OUTSIDE_INT;
            return list;
        }
        if (read != std::errc()) {
            list.fault = ModeList::Fault::NOT_A_NUMBER;
            return list;
        }
        if (mode < 0 || mode >= modes) {
            list.fault = ModeList::Fault::OUT_OF_RANGE;
            list.bad = mode;
            return list;
        }
        list.modes.push_back(mode);
        if (blank == std::string::npos) return list;
        from = blank + 1;
    }
}

}  // namespace m1::fyrctr
