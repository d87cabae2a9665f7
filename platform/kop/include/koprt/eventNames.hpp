#pragma once

#include <initializer_list>
#include <string>

namespace kop {

// The names of the events this program sends, by family ("EventsStd" of
// "EventsStd.Init"). A family is declared whole next to its event classes,
// so that a chart waiting for an event no code sends is refused at start
// instead of ignoring that command for ever.
class EventNames {
public:
    // Declares the names of one family; true, for use as an initializer.
    static bool Declare(std::initializer_list<const char*> names);
    // False only when the descriptor's family is declared and none of its
    // names matches the descriptor ("*" and undeclared families match).
    static bool CanMatch(const std::string& descriptor);
    // Whether a descriptor names events: "Family.Name", "Family.*" or "*";
    // a family alone ("EventsStd") or an empty part names none.
    static bool NamesEvents(const std::string& descriptor);
};

}  // namespace kop
