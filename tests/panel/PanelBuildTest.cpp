// What differs between the two builds on the panel: the product text and the
// warning before an instrument is added to the effect build.
#include "tests/panel/PanelTestHelpers.h"
#include "processor/variant/BuildVariant.h"

using namespace panel_tests;

namespace
{
class PanelBuild : public PanelTest {};
}

TEST_F (PanelBuild, ProductTextNamesTheBuild)
{
    EXPECT_EQ (panel->getProductText(), BuildVariant::current().isSynth ? "VOLQ QuillarborSynth64" : "VOLQ Quillarbor64");
}

TEST_F (PanelBuild, OnlyTheEffectBuildWarnsBeforeAddingAnInstrument)
{
    if (! testing_support::windowsCanOpen())
        GTEST_SKIP() << "no display";

    const int before = processor->getNumNodes();
    auto instrument = internalDescription ("MIDIChannelFilter");
    instrument.isInstrument = true;

    panel->addPluginAtPosition (instrument, { 100, 100 });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return processor->getNumNodes() == before + 1; }));
    EXPECT_TRUE (testing_support::deliverPendingMessages());

    const auto alerts = openAlertWindows();
    if (BuildVariant::current().isSynth)
    {
        EXPECT_TRUE (alerts.empty());
    }
    else
    {
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts.front()->getName(), "Warning");
    }
}
