// The engine's error types.
//
// QuarnelException carries one of 48 error kinds with its fixed message text.
// `Throw` builds the error object; the caller raises it at once:
//     throw QuarnelException::Throw(QuarnelException::eQuarnelExceptions::COMMIT_FAILED, name);
// TableNotOperableException marks a table that can no longer be used; its message
// is the table's name. Both are stateless and safe to build from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarnel {

class QuarnelException : public std::runtime_error {
 public:
  enum class eQuarnelExceptions : int32_t {
    UNKNOWN = 0,
    GENERAL_EXCEPTION_DB_NOT_OPERABLE = 1,
    GENERAL_EXCEPTION_DB_OPERABLE = 2,
    DB_IS_NOT_OPERABLE = 3,
    CREATE_DB_FOLDER_FAILED = 4,
    SCHEME_GET_TABLE_WRITE_FAILED = 5,
    SCHEME_FILE_PROTOCOL_IS_UNKNOWN = 6,
    SCHEME_TABLE_DELETE_FAILED = 7,
    SCHEME_TABLE_RENAME_FAILED = 8,
    TABLE_NAMES_TABLENAMECANTBEEMPTY = 9,
    TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS = 10,
    TABLE_PATTERN_CANTBEEMPTY = 11,
    TABLE_PATTERN_SYMBOLS_AFTER_SHARP = 12,
    TABLE_IS_NOT_OPEARABLE = 13,
    COMMIT_FAILED = 14,
    TRANSACTIONAL_COMMIT_FAILED = 15,
    ROLLBACK_FAILED = 16,
    TRANSACTIONAL_ROLLBACK_FAILED = 17,
    ROLLBACK_NOT_OPERABLE = 18,
    PREPARE_ROLLBACK_FILE_FAILED = 19,
    KEY_IS_TOO_LONG = 20,
    RECREATE_TABLE_FAILED = 21,
    RESTORE_ROLLBACK_DATA_FAILED = 22,
    CLEAN_ROLLBACK_FILES_FOR_FINISHED_TRANSACTIONS_FAILED = 23,
    TRANSACTION_DOESNT_EXIST = 24,
    TRANSACTION_CANBEUSED_FROM_ONE_THREAD = 25,
    TRANSACTION_IN_DEADLOCK = 26,
    TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED = 27,
    TRANSACTION_GETTING_TRANSACTION_FAILED = 28,
    TRANSACTION_TABLES_RESERVATION_FAILED = 29,
    TRANSACTION_TABLES_RESERVATION_CANBEDONE_ONCE = 30,
    TRANSACTION_TABLES_RESERVATION_LIST_MUSTBEFILLED = 31,
    UNSUPPORTED_DATATYPE = 32,
    UNSUPPORTED_DATATYPE_VALUE = 33,
    KEY_CANT_BE_NULL = 34,
    PARTIAL_VALUE_CANT_BE_NULL = 35,
    KEYS_IN_TABLES_HAVE_DIFFERENT_SIZE = 36,
    XML_SERIALIZATION_ERROR = 37,
    XML_DESERIALIZATION_ERROR = 38,
    MJSON_SERIALIZATION_ERROR = 39,
    MJSON_DESERIALIZATION_ERROR = 40,
    CUSTOM_SERIALIZATION_ERROR = 41,
    CUSTOM_DESERIALIZATION_ERROR = 42,
    DBINTABLE_CHANGEDATA_FROMSELECTVIEW = 43,
    DYNAMIC_DATA_BLOCK_VALUE_IS_BIG = 44,
    BACKUP_FOLDER_CREATE_FAILED = 45,
    TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL = 46,
    QUARNEL_RESOURCES_CONCERNING = 47,
  };

  QuarnelException();
  explicit QuarnelException(std::string message);
  QuarnelException(std::string message, std::exception_ptr innerException);

  // Builds the error of `exceptionType`; `message` fills the kind's {0} slot when it has one.
  static QuarnelException Throw(eQuarnelExceptions exceptionType, std::string_view message,
                                std::exception_ptr innerException);
  static QuarnelException Throw(eQuarnelExceptions exceptionType,
                                std::exception_ptr innerException);
  static QuarnelException Throw(eQuarnelExceptions exceptionType);
  static QuarnelException Throw(eQuarnelExceptions exceptionType, std::string_view message);
  static QuarnelException Throw(std::exception_ptr innerException);

  // The message template of a kind ("Unknown mistake occured" for kinds without one).
  static std::string_view MessageTemplate(eQuarnelExceptions exceptionType);

  eQuarnelExceptions kind() const noexcept { return kind_; }
  const std::exception_ptr& innerException() const noexcept { return inner_; }

 private:
  static QuarnelException GenerateException(eQuarnelExceptions exceptionType,
                                            std::string_view message,
                                            std::exception_ptr innerException);

  eQuarnelExceptions kind_ = eQuarnelExceptions::UNKNOWN;
  std::exception_ptr inner_;
};

using eQuarnelExceptions = QuarnelException::eQuarnelExceptions;

// Raised by a table's trie once the table is no longer operable; the message is the table name.
class TableNotOperableException : public std::runtime_error {
 public:
  TableNotOperableException();
  explicit TableNotOperableException(std::string message);
  TableNotOperableException(std::string message, std::exception_ptr innerException);

  const std::exception_ptr& innerException() const noexcept { return inner_; }

 private:
  std::exception_ptr inner_;
};

// The full description of an error: its type name and message, then its inner errors.
std::string DescribeException(const std::exception_ptr& error);

}  // namespace quarnel
