// The stores are process-wide and their files live in HOME, which all cases of
// one test program share: every case starts from a first run, as it does when
// it runs in a process of its own.
#include "support/TestSupport.h"
#include "processor/ProcessStores.h"

namespace
{
class FreshStores : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        if (instanceCount != 0)
            return;

        closeStore (settingsStore);
        closeStore (presetStore);
        testing_support::homeDirectory().getChildFile (storesFolderName).deleteRecursively();
    }
};

const bool registered = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshStores());
    return true;
}();
}
