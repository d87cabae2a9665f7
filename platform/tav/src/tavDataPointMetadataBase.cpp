/*
 * Writes a data point's metadata to a Boost property tree under four fixed keys and reads it back
 * from one. Reading sets only the keys that are present, so absent keys keep their current values.
 */
#include "tav/config/tavDataPointMetadataBase.hpp"

namespace orv::config {

namespace {
// get_value<T> converts the child's text and throws boost::property_tree::ptree_bad_data when the
// text does not convert.
template <typename T>
void ReadIfPresent(const boost::property_tree::ptree& tree, const char* key, T& target) {
    if (const auto child = tree.get_child_optional(key)) target = child->get_value<T>();
}
}  // namespace

boost::property_tree::ptree TavDataPointMetadataBase::get_property_tree() const {
    boost::property_tree::ptree tree;
    tree.put("instanceName", m_instance_name);
    tree.put("description", m_description);
    tree.put("unit", m_unit);
    tree.put("maxVectorSize", m_max_vector_size);
    return tree;
}

void TavDataPointMetadataBase::from_ptree(const boost::property_tree::ptree& tree) {
    ReadIfPresent(tree, "instanceName", m_instance_name);
    ReadIfPresent(tree, "description", m_description);
    ReadIfPresent(tree, "unit", m_unit);
    ReadIfPresent(tree, "maxVectorSize", m_max_vector_size);
}

}  // namespace orv::config
