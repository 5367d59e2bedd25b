/*
 * Turns an error kind into an exception object and turns a stored exception back into text. The
 * kind's value indexes a table of templates, the template's slot takes the caller's message, and
 * the cause travels along as an exception_ptr. The Throw overloads funnel into GenerateException,
 * which returns the exception, so the throw itself is left to the caller. DescribeException walks
 * the other way, from an exception through its chain of causes, and GenerateException uses it for
 * the one kind whose text includes its cause.
 */
#include "quarnel/QuarnelException.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quarnel {

namespace {

// Doubles as a marker: GenerateException recognises a kind without a template by comparing text
// with this one, so a table entry with the same wording would lose its inner error.
constexpr std::string_view kUnknown = "Unknown mistake occured";
// Shared by two kinds. Without a caller's message the slot is filled with nothing, and the text
// then ends in "engine! ".
constexpr std::string_view kNotOperable =
    "Database is not operable, please find out the problem and restart the engine! {0}";

// Indexed by kind value; empty entries are the kinds that fall back to kUnknown.
constexpr std::array<std::string_view, 48> kTemplates = {
    "",                                                                           // 0
    kNotOperable,                                                                 // 1
    "",                                                                           // 2
    kNotOperable,                                                                 // 3
    "Creation of the database folder failed!",                                    // 4
    "Getting table \"{0}\" from the schema failed!",                              // 5
    "Scheme file protocol is unknown from the schema failed!",                    // 6
    "User table \"{0}\" delete failed!",                                          // 7
    "User table \"{0}\" rename failed!",                                          // 8
    "Table name can't be empty!",                                                 // 9
    "Table name can not contain reserved symbols like * # @ \\ ^ $ ~ \xC2\xB4",   // 10
    "Table pattern can't be empty!",                                              // 11
    "After # must follow / and any other symbol!",                                // 12
    "",                                                                           // 13
    "Table \"{0}\" commit failed!",                                               // 14
    "Transaction commit failed on table \"{0}\"!",                                // 15
    "Rollback of the table \"{0}\" failed!",                                      // 16
    "Transaction rollback failed on the table \"{0}\"!",                          // 17
    "Rollback of the file \"{0}\" is not operable!",                              // 18
    "Rollback file \"{0}\" preparation failed!",                                  // 19
    "Key is too long, maximal key size is: {0}!",                                 // 20
    "Table \"{0}\" re-creation failed!",                                          // 21
    "Restore rollback file \"{0}\" failed!",                                      // 22
    "Transaction journal couldn't clean rollback files of the finished transactions!",  // 23
    "Transaction doesn't exist anymore!",                                         // 24
    "One transaction can be used from one thread only!",                          // 25
    "Transaction is in a deadlock state and will be terminated. To avoid such case use "
    "Transaction.SynchronizeTables!",                                             // 26
    "Transaction registration table for Write failed! ",                          // 27
    "getting transaction failed!",                                                // 28
    "Reservation tables for modification or synchronized read failed! Use SynchronizeTables "
    "before any modification!",                                                   // 29
    "Reservation tables for modification or synchronized read failed! Only one "
    "synchronization call permitted per transaction!",                            // 30
    "Reservation tables for modification or synchronized read failed! Synchronization list "
    "must be filled!",                                                            // 31
    "Unsupported data type \"{0}\"!",                                             // 32
    "Unsupported data type value \"{0}\"!",                                       // 33
    "Key can't be NULL!",                                                         // 34
    "Partial value can't be NULL!",                                               // 35
    "",                                                                           // 36
    "XML serialization error!",                                                   // 37
    "XML deserialization error!",                                                 // 38
    "Microsoft JSON serialization error!",                                        // 39
    "Microsoft JSON deserialization error!",                                      // 40
    "Custom serialization error!",                                                // 41
    "Custom deserialization error!",                                              // 42
    "Changing data after SelectTable is not permitted, use InsertTable instead!", // 43
    "Value is too big, more then Int32.MaxValue!",                                // 44
    "Backup folder creation has failed",                                          // 45
    "Table was changed (Table Recrete, Table RestoreTableFromTheOtherTable), links are not "
    "actual, repeat reading operation!",                                          // 46
    "Quarnel.QuarnelResources err: \"{0}\"!",                                     // 47
};

// The readable name of a type ("quarnel::ArgumentNullException", not its mangled form).
std::string TypeName(const std::type_info& type) {
  // Given a null buffer, __cxa_demangle allocates the result with malloc, so the owner must
  // release it with std::free and not with delete.
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // A non-zero status means the name could not be demangled; the raw name is still better than
  // losing the type.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Replaces the first "{0}" of the template; the argument is placed as it is.
std::string FillSlot(std::string_view tmpl, std::string_view value) {
  // With the value t1, the template for kind 14 has its slot at position 7 and becomes: Table "t1"
  // commit failed! The value is not searched again, so a "{0}" inside it stays as text, and a
  // template without a slot comes back unchanged.
  std::string out(tmpl);
  auto pos = out.find("{0}");
  if (pos != std::string::npos) out.replace(pos, 3, value);
  return out;
}

}  // namespace

QuarnelException::QuarnelException() : std::runtime_error("") {}
QuarnelException::QuarnelException(std::string message) : std::runtime_error(std::move(message)) {}
QuarnelException::QuarnelException(std::string message, std::exception_ptr innerException)
    : std::runtime_error(std::move(message)), inner_(std::move(innerException)) {}

// The result views a string literal, so it stays valid for the life of the program.
std::string_view QuarnelException::MessageTemplate(eQuarnelExceptions exceptionType) {
  auto v = static_cast<int32_t>(exceptionType);
  // The range tests must come before the lookup, since operator[] checks nothing. With 48 entries,
  // 47 is the last value that reaches the table, 48 and -1 give kUnknown, and so does 13, whose
  // entry is empty.
  if (v < 0 || v >= static_cast<int32_t>(kTemplates.size()) || kTemplates[v].empty())
    return kUnknown;
  return kTemplates[v];
}

// Picks the text by kind. The caller's message is used only where the template has a slot that is
// not already spoken for; in the other branches it is ignored.
QuarnelException QuarnelException::GenerateException(eQuarnelExceptions exceptionType,
                                                     std::string_view message,
                                                     std::exception_ptr innerException) {
  std::string_view tmpl = MessageTemplate(exceptionType);
  QuarnelException ex;
  // Compares the characters, not the address, and comes first because a kind without a template
  // has nothing to fill.
  if (tmpl == kUnknown) {
    ex = QuarnelException(std::string(kUnknown));  // the inner error is dropped
  } else if (exceptionType == eQuarnelExceptions::KEY_IS_TOO_LONG) {
    // Stands before the general slot branch, which would otherwise put the caller's message where
    // the fixed limit belongs.
    ex = QuarnelException(FillSlot(tmpl, "65535"), innerException);
  } else if (exceptionType == eQuarnelExceptions::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED) {
    // This kind carries its cause in the text as well as in the inner exception, so what() alone
    // shows why the registration failed. Without a cause the template stands by itself.
    std::string text(tmpl);
    if (innerException) text += DescribeException(innerException);
    ex = QuarnelException(std::move(text), innerException);
  } else if (tmpl.find("{0}") != std::string_view::npos) {
    ex = QuarnelException(FillSlot(tmpl, message), innerException);
  } else {
    ex = QuarnelException(std::string(tmpl), innerException);
  }
  // Set last because each branch above assigns a whole new object, which would overwrite a kind
  // set earlier. A kind that fell back to kUnknown therefore still keeps its own value here.
  ex.kind_ = exceptionType;
  return ex;
}

// Despite its name it returns the exception: callers write "throw QuarnelException::Throw(...)",
// and a bare call raises nothing. The message is copied into the text, so its view need only last
// until the return.
QuarnelException QuarnelException::Throw(eQuarnelExceptions exceptionType, std::string_view message,
                                         std::exception_ptr innerException) {
  return GenerateException(exceptionType, message, std::move(innerException));
}
QuarnelException QuarnelException::Throw(eQuarnelExceptions exceptionType,
                                         std::exception_ptr innerException) {
  // The empty message leaves a slot blank, so kind 14 would read: Table "" commit failed! Use the
  // overload with a message where the table's name matters.
  return GenerateException(exceptionType, {}, std::move(innerException));
}
QuarnelException QuarnelException::Throw(eQuarnelExceptions exceptionType) {
  return GenerateException(exceptionType, {}, nullptr);
}
QuarnelException QuarnelException::Throw(eQuarnelExceptions exceptionType,
                                         std::string_view message) {
  // With no cause to keep, a description of this exception ends after its own message.
  return GenerateException(exceptionType, message, nullptr);
}
// For callers that have a cause but no kind of their own; the slot, if the template has one, stays
// blank.
QuarnelException QuarnelException::Throw(std::exception_ptr innerException) {
  return GenerateException(eQuarnelExceptions::GENERAL_EXCEPTION_DB_OPERABLE, {},
                           std::move(innerException));
}

// Builds directly on std::runtime_error, not on QuarnelException, so a handler for one does not
// catch the other and DescribeException needs a branch for each.
TableNotOperableException::TableNotOperableException() : std::runtime_error("") {}
TableNotOperableException::TableNotOperableException(std::string message)
    : std::runtime_error(std::move(message)) {}
TableNotOperableException::TableNotOperableException(std::string message,
                                                     std::exception_ptr innerException)
    : std::runtime_error(std::move(message)), inner_(std::move(innerException)) {}

// Calls itself for each inner exception, outermost first. A QuarnelException "A" caused by a
// std::runtime_error "B" gives "quarnel::QuarnelException: A ---> std::runtime_error: B".
std::string DescribeException(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the handlers.
    // The two engine types must stand before std::exception, which would otherwise match them
    // first and cut off their causes.
    std::rethrow_exception(error);
  } catch (const QuarnelException& e) {
    std::string s = std::string("quarnel::QuarnelException: ") + e.what();
    // The nested call rethrows and catches the cause while this handler is still active; e stays
    // valid throughout.
    if (e.innerException()) s += " ---> " + DescribeException(e.innerException());
    return s;
  } catch (const TableNotOperableException& e) {
    std::string s = std::string("quarnel::TableNotOperableException: ") + e.what();
    if (e.innerException()) s += " ---> " + DescribeException(e.innerException());
    return s;
  } catch (const std::exception& e) {
    // Through the polymorphic reference, typeid yields the thrown object's own type, so a derived
    // class appears under its own name. The chain ends here.
    return TypeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    // Reached by thrown values outside std::exception, such as an int, which offer no message to
    // read.
    return "unknown error";
  }
}

}  // namespace quarnel
