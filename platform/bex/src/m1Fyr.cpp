/*
 * Carries the M1Fyr interface over request and reply. M1FyrSync serialises each argument into its
 * wire message and calls the operation by name through a Client, expecting a text result.
 * MakeHandler, registered during static initialisation under the type name of AsyncM1Fyr, turns an
 * incoming operation name and payload into a call on an AsyncM1Fyr object and wraps the future
 * text it returns as a pending reply. Each argument type has a ToWire and FromWire pair; a null
 * argument is sent as a message with no fields set.
 */
#include "bex/telvar/m1Fyr.hpp"

#include "bex/rr/interfaceRegistry.hpp"
#include "interfaceSupport.hpp"

namespace telvar {

namespace {

using orv::bex::rr::PendingReply;
namespace detail = orv::bex::rr::detail;
namespace wire = orv::bex::yod;

// Used in error texts, and as the service name when the address has no path.
const std::string INTERFACE = "M1Fyr";

// Each argument type to and from its wire message.
void ToWire(const DataInfo& in, wire::DataInfo& out) {
    out.set_id(in.getId());
    out.set_filename(in.getFilename());
}
void FromWire(const wire::DataInfo& in, DataInfo& out) {
    out.setId(in.id());
    out.setFilename(in.filename());
}
void ToWire(const StartRecInfo& in, wire::StartRecInfo& out) {
    out.set_loopback(in.getLoopback());
    out.set_decimation(in.getDecimation());
}
void FromWire(const wire::StartRecInfo& in, StartRecInfo& out) {
    out.setLoopback(in.loopback());
    out.setDecimation(in.decimation());
}
void ToWire(const StartModInfo& in, wire::StartModInfo& out) {
    out.set_type(in.getType());
    out.set_loopback(in.getLoopback());
    out.set_decimation(in.getDecimation());
    out.set_record(in.getRecord());
    out.set_rec_loopback(in.getRec_loopback());
    out.set_rec_decimation(in.getRec_decimation());
}
void FromWire(const wire::StartModInfo& in, StartModInfo& out) {
    out.setType(in.type());
    out.setLoopback(in.loopback());
    out.setDecimation(in.decimation());
    out.setRecord(in.record());
    out.setRec_loopback(in.rec_loopback());
    out.setRec_decimation(in.rec_decimation());
}
void ToWire(const StopModInfo& in, wire::StopModInfo& out) {
    out.set_type(in.getType());
    out.set_stop_rec(in.getStop_rec());
}
void FromWire(const wire::StopModInfo& in, StopModInfo& out) {
    out.setType(in.type());
    out.setStop_rec(in.stop_rec());
}
// Null entries are skipped, so [a, null, b] sends two items, each carrying its own index.
template <typename Repeated>
void ValuesToWire(const IndexValues& in, Repeated& out) {
    for (const auto& value : in) {
        if (value) {
            auto* item = out.Add();
            item->set_index(value->getIndex());
            item->set_value(value->getValue());
        }
    }
}
// Every wire item becomes a new IndexValue, so the result holds no nulls.
template <typename Repeated>
IndexValues ValuesFromWire(const Repeated& in) {
    IndexValues values;
    values.reserve(static_cast<std::size_t>(in.size()));
    for (const auto& item : in) {
        auto value = std::make_shared<IndexValue>();
        value->setIndex(item.index());
        value->setValue(item.value());
        values.push_back(std::move(value));
    }
    return values;
}
void ToWire(const FigRef& in, wire::FigRef& out) {
    out.set_type(in.getType());
    out.set_feed_forward(in.getFeed_forward());
    ValuesToWire(in.getValues(), *out.mutable_values());
}
void FromWire(const wire::FigRef& in, FigRef& out) {
    out.setType(in.type());
    out.setFeed_forward(in.feed_forward());
    out.setValues(ValuesFromWire(in.values()));
}
void ToWire(const FigOffset& in, wire::FigOffset& out) {
    out.set_type(in.getType());
    ValuesToWire(in.getValues(), *out.mutable_values());
}
void FromWire(const wire::FigOffset& in, FigOffset& out) {
    out.setType(in.type());
    out.setValues(ValuesFromWire(in.values()));
}

template <typename Message, typename T>
std::string Serialise(const std::shared_ptr<T>& value) {
    Message message;
    if (value) {
        ToWire(*value, message);
    }
    return message.SerializeAsString();
}

// The argument of a request, or null when the payload does not parse.
template <typename Message, typename T>
std::shared_ptr<T> Parse(const std::string& payload) {
    Message message;
    if (!message.ParseFromString(payload)) {
        return nullptr;
    }
    auto value = std::make_shared<T>();
    FromWire(message, *value);
    return value;
}

// Throws at once when the entity is not an AsyncM1Fyr. The handler keeps the service object alive
// through its captured shared pointer.
orv::bex::rr::Handler MakeHandler(const std::shared_ptr<orv::bex::rr::RrEntity>& entity) {
    auto impl = std::dynamic_pointer_cast<AsyncM1Fyr>(entity);
    if (!impl) {
        throw orv::bex::BexException("Service object does not implement " + INTERFACE);
    }
    return [impl](const std::string& operation, const std::string& payload) -> PendingReply {
        // One argument of type T carried by message M, handed to the operation.
        const auto with = [&](auto parsed, auto call) -> PendingReply {
            if (!parsed) {
                return detail::BadPayload(INTERFACE, operation);
            }
            return detail::Pending(call(parsed));
        };
        // Both operations take a DataInfo and differ only in the method called.
        if (operation == "LoadData" || operation == "SaveData") {
            return with(Parse<wire::DataInfo, DataInfo>(payload), [&](const auto& info) {
                return operation == "LoadData" ? impl->LoadData(info) : impl->SaveData(info);
            });
        }
        if (operation == "StartRec") {
            return with(Parse<wire::StartRecInfo, StartRecInfo>(payload), [&](const auto& i) { return impl->StartRec(i); });
        }
        if (operation == "StopRec") {
            // StopRec takes no argument, so its payload is ignored.
            return detail::Pending(impl->StopRec());
        }
        if (operation == "StartMod") {
            return with(Parse<wire::StartModInfo, StartModInfo>(payload), [&](const auto& i) { return impl->StartMod(i); });
        }
        if (operation == "StopMod") {
            return with(Parse<wire::StopModInfo, StopModInfo>(payload), [&](const auto& i) { return impl->StopMod(i); });
        }
        if (operation == "SetFigRef") {
            return with(Parse<wire::FigRef, FigRef>(payload), [&](const auto& i) { return impl->SetFigRef(i); });
        }
        if (operation == "SetFigOffset") {
            return with(Parse<wire::FigOffset, FigOffset>(payload), [&](const auto& i) { return impl->SetFigOffset(i); });
        }
        if (operation == "ResetFigRef") {
            std::string type;
            // ResetFigRef carries its type as a Text message, the one M1FyrSync::ResetFigRef
            // sends.
            if (!detail::ParseText(payload, type)) {
                return detail::BadPayload(INTERFACE, operation);
            }
            return detail::Pending(impl->ResetFigRef(type));
        }
        // An unknown name gets an error reply rather than an exception.
        return detail::UnknownOperation(INTERFACE, operation);
    };
}

// Runs during static initialisation, so Find can see the interface once that is done.
const bool REGISTERED = [] {
    orv::bex::rr::InterfaceRegistry::Add(orv::bex::BexTypeTraits<AsyncM1Fyr, false>::typeName, MakeHandler);
    return true;
}();

}  // namespace

M1FyrSync::M1FyrSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos) : m_client(uri, qos) {}

// The service name is the address's path, or "M1Fyr" when the path is empty. An error reply throws
// M1Exception with the server's text, an unreadable text reply throws BexException, and the
// Client's own failures pass through.
std::string M1FyrSync::Call(const std::string& operation, const std::string& payload) {
    return detail::CallForText<M1Exception>(m_client, detail::ServiceName(m_client.GetUri(), INTERFACE), operation,
                                            payload);
}

std::string M1FyrSync::LoadData(const std::shared_ptr<DataInfo>& info) {
    return Call("LoadData", Serialise<wire::DataInfo>(info));
}
std::string M1FyrSync::SaveData(const std::shared_ptr<DataInfo>& info) {
    return Call("SaveData", Serialise<wire::DataInfo>(info));
}
std::string M1FyrSync::StartRec(const std::shared_ptr<StartRecInfo>& info) {
    return Call("StartRec", Serialise<wire::StartRecInfo>(info));
}
// Sends an empty payload, which the handler never parses.
std::string M1FyrSync::StopRec() { return Call("StopRec", {}); }
std::string M1FyrSync::StartMod(const std::shared_ptr<StartModInfo>& info) {
    return Call("StartMod", Serialise<wire::StartModInfo>(info));
}
std::string M1FyrSync::StopMod(const std::shared_ptr<StopModInfo>& info) {
    return Call("StopMod", Serialise<wire::StopModInfo>(info));
}
std::string M1FyrSync::SetFigRef(const std::shared_ptr<FigRef>& ref) {
    return Call("SetFigRef", Serialise<wire::FigRef>(ref));
}
// Wraps the type in a Text message.
std::string M1FyrSync::ResetFigRef(const std::string& type) { return Call("ResetFigRef", detail::TextPayload(type)); }
std::string M1FyrSync::SetFigOffset(const std::shared_ptr<FigOffset>& offset) {
    return Call("SetFigOffset", Serialise<wire::FigOffset>(offset));
}

}  // namespace telvar
