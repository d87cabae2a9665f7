#include "tav/config/tavDataPointMetadataBase.hpp"

namespace orv::config {

namespace {
template <typename T>
void ReadIfPresent(const boost::property_tree::ptree& tree, const char* key, T& target) {
    if (const auto child = tree.get_child_optional(key)) target = child->get_value<T>();
}
}  // namespace

boost::property_tree::ptree TavDataPointMetadataBase::get_property_tree() const {
    boost::property_tree::ptree tree;
    tree.put("instanceName", instanceName_);
    tree.put("description", description_);
    tree.put("unit", unit_);
    tree.put("maxVectorSize", maxVectorSize_);
    return tree;
}

void TavDataPointMetadataBase::from_ptree(const boost::property_tree::ptree& tree) {
    ReadIfPresent(tree, "instanceName", instanceName_);
    ReadIfPresent(tree, "description", description_);
    ReadIfPresent(tree, "unit", unit_);
    ReadIfPresent(tree, "maxVectorSize", maxVectorSize_);
}

}  // namespace orv::config
