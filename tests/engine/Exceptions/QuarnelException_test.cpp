/*
 * Pins the message, kind and inner error that QuarnelException::Throw produces for a numeric kind,
 * and the bare table name that TableNotOperableException carries. Throw returns the exception as a
 * value here, so the tests inspect it without catching anything. Causes travel as
 * std::exception_ptr; the write registration kind also puts a description of its cause into the
 * message, while unknown kinds discard both text and cause.
 */
#include "quarnel/QuarnelException.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "Exceptions/ArgumentExceptions.h"

namespace quarnel {
namespace {

using K = eQuarnelExceptions;

// make_exception_ptr wraps the error without a throw and catch, and runtime_error keeps its own
// copy of the text.
std::exception_ptr Inner(const char* text) {
  return std::make_exception_ptr(std::runtime_error(text));
}

TEST(QuarnelException, MessagesByKind) {
  struct Case {
    int kind;
    const char* arg;
    const char* expected;
  };
  // Some kinds insert the argument and others, such as 9 and 20, leave it out. An argument like
  // "{0}{1}" must come out unchanged, so inserted text is not expanded a second time. Kind 3 with
  // an empty argument keeps its trailing space.
  const Case cases[] = {
      {1, "why",
       "Database is not operable, please find out the problem and restart the engine! why"},
      {3, "", "Database is not operable, please find out the problem and restart the engine! "},
      {5, "t1", "Getting table \"t1\" from the schema failed!"},
      {9, "ignored", "Table name can't be empty!"},
      {10, "x", "Table name can not contain reserved symbols like * # @ \\ ^ $ ~ \xC2\xB4"},
      {14, "tbl", "Table \"tbl\" commit failed!"},
      {20, "anything", "Key is too long, maximal key size is: 65535!"},
      {32, "", "Unsupported data type \"\"!"},
      {32, "{0}{1}", "Unsupported data type \"{0}{1}\"!"},
      {45, "x", "Backup folder creation has failed"},
      {47, "step", "Quarnel.QuarnelResources err: \"step\"!"},
  };
  for (const auto& c : cases) {
    auto e = QuarnelException::Throw(static_cast<K>(c.kind), c.arg);
    EXPECT_STREQ(e.what(), c.expected) << "kind " << c.kind;
    EXPECT_EQ(static_cast<int>(e.kind()), c.kind);
  }
}

TEST(QuarnelException, UnknownKindsDropTextAndInnerError) {
  // 2 and 13 lie between kinds that have a text, so a plain range check could not tell unknown
  // kinds apart.
  for (int kind : {0, 2, 13, 36, 48, -1}) {
    auto e = QuarnelException::Throw(static_cast<K>(kind), "text", Inner("cause"));
    EXPECT_STREQ(e.what(), "Unknown mistake occured") << kind;
    EXPECT_FALSE(e.innerException()) << kind;
  }
  EXPECT_STREQ(QuarnelException::Throw(Inner("x")).what(), "Unknown mistake occured");
}

TEST(QuarnelException, FixedKindsKeepInnerError) {
  // A kind that ignores its text argument still has to keep the cause.
  auto e = QuarnelException::Throw(K::TABLE_NAMES_TABLENAMECANTBEEMPTY, "text", Inner("cause"));
  EXPECT_STREQ(e.what(), "Table name can't be empty!");
  EXPECT_TRUE(e.innerException());
  auto e4 = QuarnelException::Throw(K::CREATE_DB_FOLDER_FAILED, Inner("disk"));
  EXPECT_TRUE(e4.innerException());
}

TEST(QuarnelException, RegistrationFailureAppendsInnerDescription) {
  auto e = QuarnelException::Throw(K::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED, "ignored",
                                   Inner("bad {0} braces"));
  std::string msg = e.what();
  const std::string prefix = "Transaction registration table for Write failed! ";
  // With start position 0, rfind can match only at the beginning, which makes this a starts-with
  // check.
  ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  EXPECT_NE(msg.find("bad {0} braces"), std::string::npos) << msg;
  EXPECT_STREQ(QuarnelException::Throw(K::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED).what(),
               prefix.c_str());
}

// An error of this test's own, as an application's would be.
struct InvalidOperationException : std::logic_error {
  using std::logic_error::logic_error;
};

TEST(QuarnelException, RegistrationFailureNamesTheInnerTypeReadably) {
  struct Case {
    std::exception_ptr inner;
    std::string description;
  };
  // A cause is described as type, colon, message, and its own cause follows after " ---> ".
  // bad_alloc shows its name twice because its message is that same name. The int 42 is no
  // std::exception and offers neither part, so a fixed text is used.
  const Case cases[] = {
      {Inner("disk"), "std::runtime_error: disk"},
      {std::make_exception_ptr(InvalidOperationException("busy")),
       "quarnel::(anonymous namespace)::InvalidOperationException: busy"},
      {std::make_exception_ptr(ArgumentNullException("key", "Key can't be null")),
       "quarnel::ArgumentNullException: Key can't be null"},
      {std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc: std::bad_alloc"},
      {std::make_exception_ptr(QuarnelException::Throw(K::COMMIT_FAILED, "t", Inner("io"))),
       "quarnel::QuarnelException: Table \"t\" commit failed! ---> std::runtime_error: io"},
      {std::make_exception_ptr(42), "unknown error"},
  };
  for (const auto& c : cases) {
    auto e = QuarnelException::Throw(K::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED, c.inner);
    EXPECT_EQ(e.what(), "Transaction registration table for Write failed! " + c.description);
  }
}

TEST(TableNotOperableException, CarriesTableNameAndInner) {
  TableNotOperableException e("users", Inner("rollback"));
  EXPECT_STREQ(e.what(), "users");
  EXPECT_TRUE(e.innerException());
}

}  // namespace
}  // namespace quarnel
