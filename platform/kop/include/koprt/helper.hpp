#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kop {

class Helper {
public:
    // Name of the environment variable with the colon-separated resource
    // directories searched after the name as given.
    static constexpr const char* RESOURCE_PATH_ENV = "M1_RESOURCE_PATH";

    // Where a file of that name is looked for, in order: the name as given,
    // then, for a relative name, the name in each resource directory.
    static std::vector<std::string> Candidates(const std::string& name);

    // The first candidate that exists, whatever it is: the reader checks
    // that on what it opens (RegularFile), where the check holds. Empty when
    // none exists.
    static std::string FindFile(const std::string& name);

    static bool FileExists(const std::string& path);

    // "address:port" split at its last colon; throws kop::Exception when there
    // is no colon or the port is not a number from 0 to 65535.
    static void SplitAddrPort(const std::string& endpoint, std::string& address, int& port);

    // An identity unique to this process and call: host, process id and a counter.
    static std::string CreateIdentity();

    // The text with its control bytes (but line feeds and tabs), DEL, the
    // C1 controls and every byte that is not part of well-formed UTF-8
    // written as \xHH: valid UTF-8 that text read from outside cannot use to
    // drive a terminal or a log reader, and that every text field of a
    // message can carry.
    static std::string Printable(const std::string& text);

    // A text from outside as Printable writes it, cut when it is longer than
    // `max` bytes to its first `max` bytes (fewer, so as not to split a UTF-8
    // character) and followed by its full length in bytes: what is logged or
    // quoted in a reply stays small whatever a peer sends.
    static constexpr std::size_t EXCERPT_LENGTH = 200;
    static std::string Excerpt(const std::string& text, std::size_t max = EXCERPT_LENGTH);
};

}  // namespace kop
