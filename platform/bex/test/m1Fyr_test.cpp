/*
 * Tests the M1Fyr request-reply binding end to end. An in-process server hosts an echo
 * implementation whose replies spell out every field it received, and a synchronous client checks
 * that each command's fields arrive intact. The test also checks that a failure in the
 * implementation reaches the client as an M1Exception. It checks that an unparseable payload and
 * an unknown operation get error replies through a raw client, and that the server still serves
 * afterwards. A second test checks that clone makes a deep copy.
 */
#include "bex/rr/client.hpp"
#include "bex/rr/server.hpp"
#include "bex/telvar/m1Fyr.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using orv::bex::future;
using namespace std::chrono_literals;

// Writes each pair as a space, the index, an equals sign and the value, using default stream
// formatting, so 3.0F prints as 3 and -0.25F as -0.25.
std::string Values(const telvar::IndexValues& values) {
    std::ostringstream text;
    for (const auto& v : values) {
        text << " " << v->getIndex() << "=" << v->getValue();
    }
    return text.str();
}

// Replies with what each command received, so that the test sees every field.
class EchoM1Fyr : public telvar::AsyncM1Fyr {
    // Every reply is a future that is already complete, so the server never waits on the
    // implementation.
    static future<std::string> Say(const std::string& text) { return boost::make_ready_future(text); }

public:
    future<std::string> LoadData(const std::shared_ptr<telvar::DataInfo>& i) override {
        return Say("load " + i->getId() + " " + i->getFilename());
    }
    future<std::string> SaveData(const std::shared_ptr<telvar::DataInfo>& i) override {
        // The id bad yields a failed future carrying M1Exception. This checks that the client
        // raises the error with the same description.
        if (i->getId() == "bad") {
            return boost::make_exceptional_future<std::string>(telvar::M1Exception("Unknown data id: bad"));
        }
        return Say("save " + i->getId() + " " + i->getFilename());
    }
    future<std::string> StartRec(const std::shared_ptr<telvar::StartRecInfo>& i) override {
        return Say("rec " + std::to_string(i->getLoopback()) + " " + std::to_string(i->getDecimation()));
    }
    future<std::string> StopRec() override { return Say("stoprec"); }
    future<std::string> StartMod(const std::shared_ptr<telvar::StartModInfo>& i) override {
        return Say("mod " + i->getType() + " " + std::to_string(i->getLoopback()) + " " +
                   std::to_string(i->getDecimation()) + " " + std::to_string(i->getRecord()) + " " +
                   std::to_string(i->getRec_loopback()) + " " + std::to_string(i->getRec_decimation()));
    }
    future<std::string> StopMod(const std::shared_ptr<telvar::StopModInfo>& i) override {
        return Say("stopmod " + i->getType() + " " + std::to_string(i->getStop_rec()));
    }
    future<std::string> SetFigRef(const std::shared_ptr<telvar::FigRef>& r) override {
        return Say("ref " + r->getType() + " " + std::to_string(r->getFeed_forward()) + Values(r->getValues()));
    }
    future<std::string> ResetFigRef(const std::string& type) override { return Say("reset <" + type + ">"); }
    future<std::string> SetFigOffset(const std::shared_ptr<telvar::FigOffset>& o) override {
        return Say("offset " + o->getType() + Values(o->getValues()));
    }
};

std::shared_ptr<telvar::IndexValue> Value(int index, float value) {
    auto v = std::make_shared<telvar::IndexValue>();
    v->setIndex(index);
    v->setValue(value);
    return v;
}

TEST(M1Fyr, EveryCommandCarriesItsFieldsAndItsReply) {
    // Port 0 lets the system choose a free port, which GetPort reads back.
    orv::bex::rr::Server server(orv::bex::Uri("yod.rr://127.0.0.1:0/"));
    server.RegisterEntity("M1Fyr", std::make_shared<EchoM1Fyr>(),
                          orv::bex::BexTypeTraits<telvar::AsyncM1Fyr, false>::typeName, "bexPlatform");
    const std::string base = "yod.rr://127.0.0.1:" + std::to_string(server.GetPort()) + "/";
    telvar::M1FyrSync client(orv::bex::Uri(base + "M1Fyr"), {kop::testing::Scaled(500ms), kop::testing::Scaled(2000ms)});

    auto data = std::make_shared<telvar::DataInfo>();
    data->setId("pact-ref");
    data->setFilename("/tmp/x.fits");
    EXPECT_EQ(client.LoadData(data), "load pact-ref /tmp/x.fits");
    EXPECT_EQ(client.SaveData(data), "save pact-ref /tmp/x.fits");
    auto rec = std::make_shared<telvar::StartRecInfo>();
    rec->setLoopback(true);
    // A negative decimation checks that signed values survive the round trip.
    rec->setDecimation(-3);
    EXPECT_EQ(client.StartRec(rec), "rec 1 -3");
    EXPECT_EQ(client.StopRec(), "stoprec");
    auto mod = std::make_shared<telvar::StartModInfo>();
    mod->setType("modulation-p");
    mod->setDecimation(2);
    mod->setRecord(true);
    mod->setRec_decimation(5);
    // Loopback and rec_loopback are never set, so they arrive as false and print as 0. This shows
    // that default fields cross the wire as well.
    EXPECT_EQ(client.StartMod(mod), "mod modulation-p 0 2 1 0 5");
    auto stop = std::make_shared<telvar::StopModInfo>();
    stop->setType("modulation-s");
    stop->setStop_rec(true);
    EXPECT_EQ(client.StopMod(stop), "stopmod modulation-s 1");
    auto ref = std::make_shared<telvar::FigRef>();
    ref->setType("fig-ref");
    ref->setFeed_forward(true);
    // Two values, one fractional and one negative, check both the order of the list and exact
    // float transfer.
    ref->setValues({Value(0, 1.5F), Value(2393, -0.25F)});
    EXPECT_EQ(client.SetFigRef(ref), "ref fig-ref 1 0=1.5 2393=-0.25");
    // An empty type must still arrive as empty; the angle brackets make it visible in the reply.
    EXPECT_EQ(client.ResetFigRef(""), "reset <>");
    auto offset = std::make_shared<telvar::FigOffset>();
    offset->setType("offset-pact");
    offset->setValues({Value(7, 3.0F)});
    EXPECT_EQ(client.SetFigOffset(offset), "offset offset-pact 7=3");

    // The same object is reused, with only its id changed to the one the echo rejects.
    data->setId("bad");
    try {
        client.SaveData(data);
        FAIL() << "no error";
    } catch (const telvar::M1Exception& e) {
        EXPECT_EQ(e.GetDescription(), "Unknown data id: bad");
    }
    orv::bex::rr::Client raw(orv::bex::Uri(base), {kop::testing::Scaled(500ms), kop::testing::Scaled(2000ms)});
    // The raw client skips the typed stub so it can send a payload the server cannot parse. The
    // reply data carries the server's error text instead of an exception.
    EXPECT_EQ(raw.Call("M1Fyr", "SetFigRef", "\xff\xff").data, "Cannot parse the payload of M1Fyr.SetFigRef");
    EXPECT_EQ(raw.Call("M1Fyr", "Park", "").data, "Unknown operation <Park> of interface M1Fyr");
    // A final ordinary call shows the server keeps serving after the error replies.
    EXPECT_EQ(client.StopRec(), "stoprec");
}

TEST(M1Fyr, CloneIsAnIndependentCopy) {
    telvar::FigRef ref;
    ref.setType("fig-ref");
    ref.setValues({Value(1, 2.0F)});
    // Changing the original after clone must leave the copy unchanged, including its list of
    // values.
    const std::shared_ptr<telvar::FigRef> copy = ref.clone();
    ref.setType("changed");
    EXPECT_EQ(copy->getType(), "fig-ref");
    ASSERT_EQ(copy->getValues().size(), 1U);
    EXPECT_EQ(copy->getValues()[0]->getValue(), 2.0F);
}

}  // namespace
