#include "network/url_test_platform.h"

namespace kvr {

// ICU implements UTS #46 with every setting the URL Standard asks for: nothing is skipped.
std::span<const WptSkip> platform_wpt_skips() { return {}; }

}  // namespace kvr
