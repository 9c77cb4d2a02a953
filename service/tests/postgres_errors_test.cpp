#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postgres_storage.hpp"

namespace vorlane::service {
namespace {

// Connection strings libpq refuses before reaching any server, and repeats in
// its message: the password never reaches the service's error.
TEST(PostgresErrors, AMalformedConnectionStringIsReportedWithoutItsPassword) {
    const std::vector<std::string> urls = {
        "postgresql://vorlane:s3cret-pw@[db/vorlane",
        "postgresql://vorlane:s3cret%2Dpw@[db/vorlane",
        "postgresql://vorlane:s3cret-pw@db:port/vorlane",
        "host=[db password=s3cret-pw dbname",
    };
    for (const std::string& url : urls) {
        auto connected = postgres::connect(url);
        ASSERT_FALSE(connected) << url;
        const std::string& message = connected.error().message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        EXPECT_NE(message.find("cannot connect to PostgreSQL"), std::string::npos) << message;
    }
    EXPECT_EQ(postgres::without_password("in \"postgresql://ana:pw1@db\" here",
                                         "postgresql://ana:pw1@db"),
              "in \"postgresql://ana:***@db\" here");
}

}  // namespace
}  // namespace vorlane::service
