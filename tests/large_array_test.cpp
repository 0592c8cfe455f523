// An array longer than 2^32 elements: its length is exact everywhere it is
// read (equality, differences, size, clone). Needs about 8 GiB: CTest runs
// it alone.
#include <gtest/gtest.h>

#include <cstddef>

#include "kel/host/ConfigInfo.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using kel_test::Identity;
using kel_test::Paths;

TEST(LargeArrays, LengthsBeyondThirtyTwoBitsAreExact) {
  constexpr std::size_t kLength = std::size_t{1} << 32;  // 0 when cut to 32 bits
  Strob::Ref<Kel::Host::ConfigInfo> config(new Kel::Host::ConfigInfo());
  Pyrm::Array<signed char>* certificate = config->GetCertificate();
  certificate->GetElements().resize(kLength);
  certificate->GetElements().back() = 7;
  EXPECT_EQ(certificate->GetCollectionLength(), kLength);

  Kel::Host::ConfigInfo unset;  // no certificate: the two hold different data
  EXPECT_FALSE(config->_IsEqual(&unset, false));
  EXPECT_FALSE(unset._IsEqual(config.Get(), false));
  EXPECT_FALSE(Pyrm::AreEqualAnysInt(certificate, nullptr, 3, false));
  Pyrm::PropertyDiffSet diffs;
  config->_DiffProperties(&unset, "host", diffs);
  EXPECT_EQ(Paths(diffs), (std::vector<std::string>{"host.certificate"}));

  EXPECT_EQ(certificate->_GetSize(Identity),
            sizeof(Pyrm::Array<signed char>) + certificate->GetElements().capacity());

  Strob::Ref<Pyrm::Any> copy(config->_Clone());
  const auto* copied = static_cast<Kel::Host::ConfigInfo*>(copy.Get());
  ASSERT_NE(copied->certificate, nullptr);
  EXPECT_EQ(copied->certificate->GetCollectionLength(), kLength);
  EXPECT_EQ(copied->certificate->GetElements().back(), 7);
  EXPECT_TRUE(copy->_IsEqual(config.Get(), false));
}

}  // namespace
