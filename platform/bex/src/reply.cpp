/*
 * Turns a stored exception into text for an error reply, with fixed text for a broken promise and
 * for non-standard exceptions.
 */
#include "bex/rr/reply.hpp"

namespace orv::bex::rr {

std::string DescribeException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::broken_promise&) {
        return "The request was dropped without a reply";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace orv::bex::rr
