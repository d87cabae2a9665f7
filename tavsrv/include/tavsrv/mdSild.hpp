/*
 * Metadata types for online-database data points. MdSild<T> takes its constructors and behaviour
 * from MdBase<T> and adds one thing: reading the formula text from the instance's configuration
 * record. The subclasses only fix the value type and override the reported class name.
 */
#pragma once

#include "tav/common/tavMatrix2D.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/mdBase.hpp"
#include "tavsrv/tavDataPoint.hpp"

#include <string>
#include <vector>

namespace orv::config::classes::meta {

// Metadata of an online-database data point of value type T.
template <typename T>
class MdSild : public MdBase<T> {
public:
    using MdBase<T>::MdBase;
    ~MdSild() override = default;

    std::string getClassName() const override { return "MdSild"; }

    // The "formula" attribute of the metadata instance's record;
    // TavPathNotFound when the record or the attribute is missing.
    std::string get_formula() const {
        const auto& record = this->getConfiguration();
        if (!record) TAV_THROW(TavPathNotFound, "Metadata " + this->getInstanceName() + " has no configuration record");
        // The empty string only selects the text overload of getValueInternal. A "formula"
        // attribute stored as a text data point is returned as it is; one of any other type is
        // converted through its property tree.
        return record->getValueInternal("formula", std::string());
    }
};

class MdSildBoolean : public MdSild<bool> {
public:
    using MdSild<bool>::MdSild;
    std::string getClassName() const override { return "MdSildBoolean"; }
};

class MdSildBinary : public MdSild<std::vector<unsigned char>> {
public:
    using MdSild<std::vector<unsigned char>>::MdSild;
    std::string getClassName() const override { return "MdSildBinary"; }
};

template <typename E>
class MdSildArray : public MdSild<std::vector<E>> {
public:
    using MdSild<std::vector<E>>::MdSild;
    // Every element type E reports the same class name, so the name alone does not tell
    // MdSildArray<int> from MdSildArray<float>.
    std::string getClassName() const override { return "MdSildArray"; }
};

template <typename E>
class MdSildMatrix : public MdSild<common::datatypes::TavMatrix2D<E>> {
public:
    using MdSild<common::datatypes::TavMatrix2D<E>>::MdSild;
    // As with MdSildArray, the class name does not depend on E.
    std::string getClassName() const override { return "MdSildMatrix"; }
};

}  // namespace orv::config::classes::meta
