/*
 * Takes login credentials through adding, listing, finding, updating and deleting by command. Most
 * tests create their credential with add(), which returns the generated id that later calls need.
 * Raw SQL supplies the SSH rows that refer to a credential, and reads back the stored rows and the
 * deletion log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"

namespace sessions_test {
namespace {

class LoginCredentials : public SessionsTest {
 protected:
  // Wraps the form in the argument object the command expects. A Json object suits well-formed
  // input; the refusal table below writes its text by hand instead.
  std::string add(const Json& dto) {
    return ok("login_credentials_add", text(Json{{"loginCredentialsDto", dto}})).get<std::string>();
  }
};

TEST_F(LoginCredentials, ReadsTheFormByTable) {
  const std::string prefix = "invalid args `loginCredentialsDto` for command `login_credentials_add`: ";
  struct Case {
    std::string dto;
    std::optional<std::string> refusal;
  };
  // The forms are raw text so that a repeated key reaches the command as written. 255 is the upper
  // end of u8, with -1 and 256 just outside. The array form is positional: name is second,
  // username fourth and authType last, so five elements are one short.
  const std::vector<Case> cases = {
      {R"({"name":"n","username":"u","authType":255})", std::nullopt},
      {R"({"name":"n","username":"u","authType":1.5})", prefix + "invalid type: floating point `1.5`, expected u8"},
      {R"({"name":"n","username":"u","authType":-1})", prefix + "invalid value: integer `-1`, expected u8"},
      {R"({"name":"n","username":"u","authType":256})", prefix + "invalid value: integer `256`, expected u8"},
      {R"({"name":"n","username":"u","authType":"1"})", prefix + "invalid type: string \"1\", expected u8"},
      {R"({"username":"u","authType":0})", prefix + "missing field `name`"},
      {R"({"name":"n","authType":0})", prefix + "missing field `username`"},
      {R"({"name":null,"username":"u","authType":0})", prefix + "invalid type: null, expected a string"},
      {R"({"name":"n","username":"u","authType":0,"authType":1})", prefix + "duplicate field `authType`"},
      {R"([null,"n",null,"u",null,0])", std::nullopt},
      {R"([null,"n",null,"u",null])", prefix + "invalid length 5, expected struct LoginCredentialsDto with 6 elements"},
      {R"({"id":"ignored","name":"n","username":"u","authType":0,"created_at":"x"})", std::nullopt},
  };
  // A refused form answers with the error text itself as its value, which is why the value is
  // compared directly.
  for (const auto& c : cases) {
    auto answer = call("login_credentials_add", R"({"loginCredentialsDto":)" + c.dto + "}");
    if (c.refusal) {
      EXPECT_EQ(answer.value, *c.refusal) << c.dto;
    } else {
      EXPECT_TRUE(answer.resolved()) << c.dto << " " << answer.value.dump();
    }
  }
  // Three forms are accepted: authType 255, the six-element array and the object with extra keys.
  // The refused ones leave no row.
  EXPECT_EQ(count("login_credentials"), 3);
  // An id sent by the caller does not become the row's id.
  EXPECT_EQ(scalar(R"(SELECT COUNT(*) FROM "login_credentials" WHERE "id" = 'ignored')"), Cell("0"));
}

TEST_F(LoginCredentials, ListsInStorageOrderWithSecretsByteExact) {
  // Holds characters that JSON escaping or text handling could alter: a quote, a backslash, a
  // slash, U+2028, multi-byte letters and a newline.
  const std::string odd = "to\"ken\\/\u2028é密\n";
  // "z" is added before "a", so a list sorted by name would come out the other way round.
  const std::string first = add({{"name", "z"}, {"username", "u1"}, {"authType", 0}, {"pwd", odd}});
  const std::string second = add({{"name", "a"}, {"username", "u2"}, {"authType", 1}, {"privateKey", odd}, {"interactive", true}});
  EXPECT_EQ(first.size(), 36u);
  const Json list = ok("login_credentials_list", "{}");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], first);
  EXPECT_EQ(list[1]["id"], second);
  // The expected keys are not in alphabetical order, so this also relies on Json keeping the order
  // in which they were written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "pwd", "privateKey", "username", "interactive", "authType",
                                            "created_at", "updated_at"}));
  EXPECT_EQ(list[0]["pwd"], odd);
  EXPECT_EQ(list[1]["privateKey"], odd);
  EXPECT_TRUE(list[0]["privateKey"].is_null());
  EXPECT_TRUE(list[0]["updated_at"].is_null());
  EXPECT_THAT(list[0]["created_at"].get<std::string>(), ::testing::EndsWith("Z"));
  // The lookup by id has to give the same object as the list entry, field for field.
  EXPECT_EQ(ok("login_credentials_find_by_id", text(Json{{"id", second}})), list[1]);
  EXPECT_TRUE(ok("login_credentials_find_by_id", R"({"id":"nope"})").is_null());
}

TEST_F(LoginCredentials, UpdateRewritesEveryFieldOfAKnownId) {
  // pwd and interactive are set here and left out of the update below, which must clear them and
  // not keep the old values.
  const std::string id = add({{"name", "n"}, {"username", "u"}, {"authType", 0}, {"pwd", "p"}, {"interactive", true}});
  const Json before = ok("login_credentials_find_by_id", text(Json{{"id", id}}));
  EXPECT_TRUE(ok("login_credentials_upd", text(Json{{"id", id}, {"loginCredentialsDto", {{"name", "m"}, {"username", "v"}, {"authType", 1}}}})).is_null());
  const Json after = ok("login_credentials_find_by_id", text(Json{{"id", id}}));
  EXPECT_EQ(after["name"], "m");
  EXPECT_TRUE(after["pwd"].is_null());
  EXPECT_TRUE(after["interactive"].is_null());
  EXPECT_EQ(after["authType"], 1);
  EXPECT_EQ(after["created_at"], before["created_at"]);
  EXPECT_TRUE(after["updated_at"].is_string());
  // An unknown id is an error, not an insert; the count below stays at one.
  EXPECT_EQ(err("login_credentials_upd", text(Json{{"id", "nope"}, {"loginCredentialsDto", {{"name", "m"}, {"username", "v"}, {"authType", 1}}}})),
            "id 不存在");
  EXPECT_EQ(count("login_credentials"), 1);
}

TEST_F(LoginCredentials, DeleteDetachesItsSessionsAndWritesOneEntry) {
  const std::string id = add({{"name", "n"}, {"username", "u"}, {"authType", 0}});
  // r1 and r2 use the credential, r3 names another. r1 also has an updated_at, so a detach that
  // touched the stamp would show.
  sql(group_row("g", "G", 1) + session_row({"s1", "g", "one"}) + session_row({"s2", "g", "two"}) +
      session_row({"s3", "g", "three"}) +
      ssh_row("r1", "s1", "h", 22, R"("auth_type","login_credentials_id","updated_at")", "3," + q(id) + ",'2025-02-02T00:00:00+00:00'") +
      ssh_row("r2", "s2", "h", 22, R"("login_credentials_id")", q(id)) +
      ssh_row("r3", "s3", "h", 22, R"("login_credentials_id")", "'other'"));
  const std::string shape = R"(SELECT "id","auth_type","login_credentials_id","updated_at","ip" FROM "ssh_session" ORDER BY rowid)";
  // Read before the delete, then only the credential link (column 2) of the first two rows is
  // cleared. All other selected columns, and r3 whole, must come back unchanged.
  Rows expected = rows(shape);
  expected[0][2] = std::nullopt;
  expected[1][2] = std::nullopt;
  EXPECT_TRUE(ok("login_credentials_del", text(Json{{"id", id}})).is_null());
  EXPECT_EQ(rows(shape), expected);
  EXPECT_EQ(count("login_credentials"), 0);
  // Detaching the sessions adds no entries of its own.
  EXPECT_EQ(rows(R"(SELECT "entity_type","entity_id" FROM "deletion_log")"), (Rows{{"login_credentials", id}}));

  // Deleting an id that never existed still succeeds and is logged, which makes two entries.
  EXPECT_TRUE(ok("login_credentials_del", R"({"id":"never-was"})").is_null());
  EXPECT_EQ(count("deletion_log"), 2);
}

}  // namespace
}  // namespace sessions_test
