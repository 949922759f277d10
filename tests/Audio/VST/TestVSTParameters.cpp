/*
 * Drives the edit controller, the unit information and the host's handler of a plug-in instance,
 * and checks that parameter values agree on all three. Values the host sets go in through the
 * controller and are read back normalized or plain. Changes that arise inside the instance are
 * provoked through the module's vstTest functions and must come out as recorded handler calls.
 * Those calls belong on the main thread: work done on an audio thread is held back until the run
 * loop's timer or a later host call delivers it, so the threaded tests join first, then trigger
 * delivery, then look at the record.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VSTModuleSupport.h"
#include "host/HostAttributeList.h"
#include "host/HostParameterChanges.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "host/HostProcessData.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qrvtest;
using qrv::host::EHandlerCall;

TEST(VSTParameters, InformationOfTheExportedAndTheProgramParameters)
{
    CVstInstance instance;
    ASSERT_EQ(instance.initResult, kResultOk);
    // The order of the cases is the index order the host sees, which is separate from the ID: the
    // program parameter has index 3 but ID 999.
    struct SCase
    {
        std::u16string title;
        int32 stepCount;
        int32 flags;
        ParamID id;
    };
    const SCase cases[] = {
        {u"Bypass", 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, 0},
        {u"Gain", 0, ParameterInfo::kCanAutomate, 1},
        {u"Dr\u00efve", 0, ParameterInfo::kCanAutomate, 2}, // UTF-8 in the tree, one UTF-16 unit
        {u"Program", 14, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, 999},
    };
    // The count is asserted first, so the loop neither misses an extra parameter nor asks for one
    // that does not exist.
    ASSERT_EQ(instance.controller->getParameterCount(), int32(std::size(cases)));
    for (int32 i = 0; i < int32(std::size(cases)); ++i)
    {
        ParameterInfo info{};
        ASSERT_EQ(instance.controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, cases[i].id) << i;
        EXPECT_EQ(std::u16string(info.title), cases[i].title) << i;
        EXPECT_EQ(std::u16string(info.shortTitle), u"") << i;
        EXPECT_EQ(info.stepCount, cases[i].stepCount) << i;
        EXPECT_EQ(info.flags, cases[i].flags) << i;
        EXPECT_EQ(info.unitId, 0) << i;
    }
    ParameterInfo gain{};
    instance.controller->getParameterInfo(1, gain);
    EXPECT_DOUBLE_EQ(gain.defaultNormalizedValue, 0.5); // 2 of 0..4
}

TEST(VSTParameters, HostValuesAreClampedAndReachTheInstance)
{
    CVstInstance instance;
    struct SCase
    {
        double set;
        double stored;
        double plain;
    };
    // Gain runs from 0 to 4, so the plain value is four times the stored one: 1.5 is clamped to
    // 1.0 and gives 4.0, -0.2 is clamped to 0.0, and 0.25 gives 1.0.
    const SCase cases[] = {{1.5, 1.0, 4.0}, {-0.2, 0.0, 0.0}, {0.25, 0.25, 1.0}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(instance.controller->setParamNormalized(1, c.set), kResultOk);
        EXPECT_EQ(instance.controller->getParamNormalized(1), c.stored) << c.set;
        EXPECT_DOUBLE_EQ(plainOf(instance, 1), c.plain) << c.set;
    }
    // An unknown ID is refused on writing and reads as 0.0. The getter returns a bare value and so
    // has no result code to report the failure with.
    EXPECT_EQ(instance.controller->setParamNormalized(55, 0.5), kResultFalse);
    EXPECT_EQ(instance.controller->getParamNormalized(55), 0.0);
    // Host changes are not reported back to the host.
    EXPECT_TRUE(instance.handler.calls().empty());

    // The text itself is not fixed here, only that the controller can read back what it wrote. The
    // tolerance leaves room for digits lost in formatting.
    String128 text{};
    ASSERT_EQ(instance.controller->getParamStringByValue(1, 0.75, text), kResultOk);
    ParamValue back = -1.0;
    ASSERT_EQ(instance.controller->getParamValueByString(1, text, back), kResultOk);
    EXPECT_NEAR(back, 0.75, 1e-6);
}

TEST(VSTParameters, ProgramParameterSelectsPresetsAndNamesThem)
{
    CVstInstance instance;
    // Asks for the display text of a normalized program value. This only formats, so the selected
    // program stays as it is.
    auto nameOf = [&](double normalized)
    {
        String128 text{};
        EXPECT_EQ(instance.controller->getParamStringByValue(999, normalized, text), kResultOk);
        return std::u16string(text);
    };
    EXPECT_EQ(nameOf(0.0), u"Default");
    // 14 steps: 0.25 is 3.5, rounded away from zero to 4; 0.5 is 7.
    EXPECT_EQ(nameOf(0.25), u"Vocal Presence");
    EXPECT_EQ(nameOf(0.5), u"Soft Clip Master");
    // Plain program values are indices: 0.5 times 14 steps is 7, and 7 divided by 14 is 0.5 again.
    EXPECT_EQ(instance.controller->normalizedParamToPlain(999, 0.5), 7.0);
    EXPECT_EQ(instance.controller->plainParamToNormalized(999, 7.0), 0.5);

    // Selects index 4 by the rounding shown above, so that the handler record has something to
    // show in the loop at the end.
    ASSERT_EQ(instance.controller->setParamNormalized(999, 0.25), kResultOk);
    String128 name{};
    // Names are looked up by list ID and index whatever is selected: index 3 is read while program
    // 4 is the current one.
    ASSERT_EQ(instance.units->getProgramName(999, 3, name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Bass Thickener");
    EXPECT_EQ(instance.units->getProgramName(998, 3, name), kResultFalse);
    ParamValue value = 0.0;
    // The interface takes a non-const pointer, so the text has to be a writable array and not a
    // literal.
    TChar entry[] = u"Tape Glue";
    EXPECT_EQ(instance.controller->getParamValueByString(999, entry, value), kResultFalse);

    // Selecting from the host is not echoed back as a program change (the preset's values of exported
    // parameters do reach the host).
    for (const auto& call : instance.handler.calls())
    {
        EXPECT_NE(call.id, 999) << int(call.kind);
        EXPECT_NE(call.kind, EHandlerCall::notifyProgramListChange);
    }
}

TEST(VSTParameters, RootUnitAndProgramList)
{
    CVstInstance instance;
    EXPECT_EQ(instance.units->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(instance.units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, 0);
    EXPECT_EQ(unit.parentUnitId, -1);
    EXPECT_EQ(std::u16string(unit.name), u"Root");
    // The root unit points to its program list by ID. The same 999 is the ID of the program
    // parameter, which ties the three together for the host.
    EXPECT_EQ(unit.programListId, 999);
    EXPECT_EQ(instance.units->getUnitInfo(1, unit), kResultFalse);
    EXPECT_EQ(instance.units->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(instance.units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 999);
    EXPECT_EQ(std::u16string(list.name), u"Programs");
    // Fifteen programs match the parameter's 14 steps, since the step count is one less than the
    // number of values.
    EXPECT_EQ(list.programCount, 15);
    EXPECT_EQ(instance.units->getProgramListInfo(1, list), kResultFalse);
    EXPECT_EQ(instance.units->getSelectedUnit(), 0);
    EXPECT_EQ(instance.units->selectUnit(0), kResultOk);
    EXPECT_EQ(instance.units->selectUnit(1), kResultFalse);
    String128 text{};
    // Key 60 of a valid program is asked for, so the refusal means that there are no pitch names
    // and not that the arguments were out of range.
    EXPECT_EQ(instance.units->getProgramPitchName(999, 0, 60, text), kResultFalse);
}

TEST(VSTParameters, AnEditorGestureIsOneBeginPerformsAndOneEnd)
{
    auto gesture = vstTestCall<VstTestEditorGestureFunc>("vstTestEditorGesture");
    for (uint32_t group : {0u, 9999u}) // all groups: the group-0 exported parameter
    {
        // A fresh instance for each group, so the handler's record starts empty and the count of
        // five holds both times.
        CVstInstance instance;
        // Moves parameter 1 in three steps up to the plain value 3.0. The steps are 1, 2 and 3 of
        // a range of 4, hence 0.25, 0.5 and 0.75 below.
        ASSERT_TRUE(gesture(instance.component, 1, 3, 3.0, group));
        const auto calls = instance.handler.calls();
        // One begin, three performs and one end. The size is asserted because the indexing below
        // relies on it.
        ASSERT_EQ(calls.size(), 5u) << group;
        EXPECT_EQ(calls.front().kind, EHandlerCall::beginEdit);
        EXPECT_EQ(calls.back().kind, EHandlerCall::endEdit);
        const double values[] = {0.25, 0.5, 0.75};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(calls[size_t(i + 1)].kind, EHandlerCall::performEdit);
            EXPECT_DOUBLE_EQ(calls[size_t(i + 1)].value, values[i]);
        }
        for (const auto& call : calls)
            EXPECT_EQ(call.id, 1);
        // The controller must already hold the last performed value, or the host would read
        // something other than what it was told.
        EXPECT_DOUBLE_EQ(instance.controller->getParamNormalized(1), 0.75);
        EXPECT_EQ(instance.handler.callsOffThread(std::this_thread::get_id()), 0u);
    }
}

TEST(VSTParameters, WhatArisesOnTheAudioThreadReachesTheHandlerOnTheMainThread)
{
    for (bool runLoop : {true, false})
    {
        // Without a run loop the context offers no timer, so the second pass covers the fallback
        // delivery.
        CVstInstance instance(runLoop);
        instance.setup(44100.0, false);
        EXPECT_EQ(instance.context.timerCount(), runLoop ? 1u : 0u);
        std::thread audio(
            [&]
            {
                // The thread is marked for the length of the work and unmarked before it ends. The
                // gesture and the latency change in between must count as coming from the audio
                // thread.
                vstTestCall<VstTestMarkAudioThreadFunc>("vstTestMarkAudioThread")(true);
                vstTestCall<VstTestEditorGestureFunc>("vstTestEditorGesture")(instance.component, 2, 2, 50.0,
                                                                              0);
                vstTestCall<VstTestSetLatencyFunc>("vstTestSetLatency")(instance.component, 128);
                vstTestCall<VstTestMarkAudioThreadFunc>("vstTestMarkAudioThread")(false);
            });
        audio.join();
        // Nothing may have reached the handler yet. The join has already ended the audio thread,
        // so the record cannot change during the check.
        EXPECT_TRUE(instance.handler.calls().empty()) << runLoop;
        // The run loop's timer, else the next call from the host's main thread.
        if (runLoop)
        {
            instance.context.runOnce();
        }
        else
        {
            // The returned value does not matter. The call is made only because it comes from the
            // main thread and gives the instance a chance to deliver.
            instance.controller->getParamNormalized(0);
        }
        const auto calls = instance.handler.calls();
        // One restart, one begin, two performs and one end.
        ASSERT_EQ(calls.size(), 5u) << runLoop;
        // The restart comes first although the latency was set after the gesture, so delivery does
        // not follow the order of origin between these two kinds. The gesture's own order is kept.
        EXPECT_EQ(calls[0].kind, EHandlerCall::restartComponent);
        EXPECT_EQ(calls[0].id, kLatencyChanged);
        EXPECT_EQ(calls[1].kind, EHandlerCall::beginEdit);
        EXPECT_EQ(calls[2].kind, EHandlerCall::performEdit);
        // Parameter 2 runs from 0 to 100, so the final plain value 50 arrives as 0.5.
        EXPECT_DOUBLE_EQ(calls[3].value, 0.5);
        EXPECT_EQ(calls[4].kind, EHandlerCall::endEdit);
        EXPECT_EQ(instance.handler.callsOffThread(std::this_thread::get_id()), 0u);
        EXPECT_EQ(instance.processor->getLatencySamples(), 128u);
    }
}

TEST(VSTParameters, NoHandlerCallOnTheAudioThreadWhileProcessing)
{
    CVstInstance instance;
    instance.setup(44100.0, false);
    qrv::host::CHostProcessData data(false, {2}, {2}, 512);
    qrv::host::CHostParameterChanges changes;
    int32 index = 0;
    // Both points lie inside the block of 512 samples. The offset of 100 makes the second change
    // fall in the middle of the block and not at its start.
    changes.queue(0).addPoint(0, 1.0, index);
    changes.queue(1).addPoint(100, 0.1, index);
    std::thread audio(
        [&]
        {
            for (int i = 0; i < 10; ++i)
            {
                instance.processor->process(data.prepare(512, &changes));
                // The gesture runs between process calls on the same thread, so host automation
                // and edits from inside the instance alternate over ten blocks.
                vstTestCall<VstTestEditorGestureFunc>("vstTestEditorGesture")(instance.component, 0, 1, 1.0,
                                                                              0);
            }
        });
    audio.join();
    // Delivery is triggered only after the join, so everything the ten blocks left behind is
    // waiting by then.
    instance.context.runOnce();
    // Guards the next check, which would also hold if no call had been recorded.
    EXPECT_FALSE(instance.handler.calls().empty());
    EXPECT_EQ(instance.handler.callsOffThread(std::this_thread::get_id()), 0u);
}

TEST(VSTParameters, AProgramChangeInsideTheInstanceReachesTheHost)
{
    CVstInstance instance;
    ASSERT_TRUE(vstTestCall<VstTestSelectPresetFunc>("vstTestSelectPreset")(instance.component, 7));
    // Preset 7 of 14 steps is 7 / 14 = 0.5.
    EXPECT_DOUBLE_EQ(instance.controller->getParamNormalized(999), 0.5);
    // Only the calls for ID 999 are kept, because a preset also reports the exported parameters it
    // changes and those would upset the count.
    std::vector<qrv::host::SHandlerCall> program;
    for (const auto& call : instance.handler.calls())
        if (call.id == 999) program.push_back(call);
    ASSERT_EQ(program.size(), 4u);
    EXPECT_EQ(program[0].kind, EHandlerCall::beginEdit);
    EXPECT_EQ(program[1].kind, EHandlerCall::performEdit);
    EXPECT_DOUBLE_EQ(program[1].value, 0.5);
    EXPECT_EQ(program[2].kind, EHandlerCall::endEdit);
    EXPECT_EQ(program[3].kind, EHandlerCall::notifyProgramListChange);
    EXPECT_EQ(program[3].value, -1.0); // the whole list
}

TEST(VSTParameters, TrackNamesFromTheHostKeepNonAsciiAndNonBmpCharacters)
{
    CVstInstance instance;
    Vst::ChannelContext::IInfoListener* listener = nullptr;
    ASSERT_EQ(instance.component->queryInterface(Vst::ChannelContext::IInfoListener::iid,
                                                 reinterpret_cast<void**>(&listener)),
              kResultOk);
    auto trackName = [&]
    {
        uint32_t out[200];
        const int32_t n = vstTestCall<VstTestTrackNameFunc>("vstTestTrackName")(instance.component, out, 200);
        // A negative count is treated as none, which keeps the end of the range from lying before
        // its start.
        return std::vector<uint32_t>(out, out + std::max(n, 0));
    };
    struct SCase
    {
        std::u16string name;
        std::vector<uint32_t> kept;
    };
    // Expected values are code points: a surrogate pair becomes one entry, and a high surrogate
    // without its partner becomes U+FFFD while the character after it is kept.
    const SCase cases[] = {
        {u"Bass", {'B', 'a', 's', 's'}},
        {u"B\u00e4ss \u8a9e", {'B', 0xE4, 's', 's', ' ', 0x8A9E}},
        {u"\U0001F3B8!", {0x1F3B8, '!'}},
        {std::u16string{char16_t(0xD83C), u'x'}, {0xFFFD, 'x'}},
    };
    // All cases use one instance, so each name replaces the one before. The last one is still in
    // place for the checks after the loop.
    for (const SCase& c : cases)
    {
        qrv::host::CHostAttributeList list;
        list.setString(Vst::ChannelContext::kChannelNameKey, c.name.c_str());
        EXPECT_EQ(listener->setChannelContextInfos(&list), kResultOk);
        EXPECT_EQ(trackName(), c.kept);
    }
    // Without a list or without a name nothing changes.
    qrv::host::CHostAttributeList empty;
    // A missing name is not an error: both calls succeed and the name from the last case stays,
    // where clearing it would give an empty list.
    EXPECT_EQ(listener->setChannelContextInfos(&empty), kResultOk);
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kResultOk);
    EXPECT_EQ(trackName(), (std::vector<uint32_t>{0xFFFD, 'x'}));
    listener->release();
}

TEST(VSTParameters, NonBmpTextFromTheHostReachesTheTextConversion)
{
    CVstInstance instance;
    // A text the converter cannot read gives the normalized default, whatever its characters.
    TChar text[] = u"\U0001F3B8";
    // Starts outside the normalized range, so that 0.5 can only have been written by the call. It
    // is gain's default, 2 of 0..4.
    ParamValue value = -1.0;
    ASSERT_EQ(instance.controller->getParamValueByString(1, text, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, 0.5);
}
