#include "tavsrv/tavSildDataPoint.hpp"

namespace orv::sild {

template class TavSildDataPoint<int>;
template class TavSildDataPoint<float>;
template class TavSildDataPoint<bool>;
template class TavSildDataPoint<std::string>;

}  // namespace orv::sild
