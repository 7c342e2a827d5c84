/*
 * Runs decode_model_catalog on response bodies held in memory and checks what it returns: cleaned
 * entries under "models", or one of two error texts. Accepted bodies go through a helper that
 * turns the result into plain JSON, or into the error text, so one comparison covers both
 * outcomes. Two further tests cover what that table leaves aside: runtime keys that collide after
 * normalising, and the exact order of the members in the output. The last table holds the bodies
 * that must be refused, each with its exact error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "native/gateway/catalog_cleaning.h"

namespace vediz::gateway {
namespace {

// The models a body yields, compared as plain JSON: the order of runtime keys is not part of the
// result, the order of entries, ids and pairs is.
nlohmann::json models_of(std::string_view body) {
  const Result<nlohmann::ordered_json> result = decode_model_catalog(body);
  if (!result) {
    // The error text becomes a JSON string. It can never equal an expected array, so a refused
    // body fails the comparison and the failure output shows the decoder's message.
    return result.error();
  }
  // ordered_json compares objects member by member in sequence, while nlohmann::json keeps its
  // keys sorted. Going through text therefore drops the order of object keys and leaves arrays as
  // they were.
  return nlohmann::json::parse(result->at("models").dump());
}

// The body is a std::string because one case builds its text by concatenation at run time; the
// label and the expected entries are plain literals that outlive the table.
struct CatalogCase {
  const char* label;
  std::string body;
  const char* models;  // the expected entries as JSON text
};

// Each case pairs a body with the full list of entries it must yield, so an extra or missing
// member fails as well. For the Hugging Face ids, the snake_case list " a ", "", "b", "b" is read
// first and gives a, b; the camelCase list "a", "c " then adds only c, since a is already there.
// The result is a, b, c.
TEST(CatalogBody, AcceptsBothShapesAndCleansTheItems) {
  // Raw literals leave backslashes alone, so the cases that need real control or Unicode
  // characters use ordinary ones. There "\\n" reaches the decoder as a JSON escape, becomes a line
  // feed only when the string is decoded, and is then trimmed. In the mapping key case É keeps its
  // capital because lower-casing touches ASCII letters only: "ÉTAPE" becomes "Étape". The deep
  // case opens 5000 arrays, so a decoder that recursed once per level would need 5000 nested calls
  // to read past it.
  const CatalogCase cases[] = {
      {"envelope with snake_case members",
       R"({"data": [{"model_code": "m", "huggingface_model_ids": ["H/m"],
            "runtime_model_mappings": {"vllm": "H/m"},
            "runtime_model_options": {"lmstudio": [["M", "m-id"]]}}]})",
       R"([{"modelCode": "m", "huggingfaceModelIds": ["H/m"], "runtimeModelMappings": {"vllm": "H/m"},
            "runtimeModelOptions": {"lmstudio": [["M", "m-id"]]}}])"},
      {"bare array with camelCase members",
       R"([{"modelCode": "m", "huggingfaceModelIds": ["H/m"], "runtimeModelMappings": {"vllm": ["H/m"]},
            "runtimeModelOptions": {"omlx": [["M", "m-id"]]}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": ["H/m"], "runtimeModelMappings": {"vllm": "H/m"},
            "runtimeModelOptions": {"omlx": [["M", "m-id"]]}}])"},
      {"envelope members other than data are ignored, even repeated ones",
       R"({"total": 1, "data": [{"id": "m"}], "next": null, "next": {"a": [1, 2]}})",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"unknown item members are ignored, even repeated ones",
       R"([{"id": "m", "size": 27, "size": "27B", "tags": {"x": [[[]]]}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"white space after the value", "[{\"id\": \"m\"}] \n\t\r ",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"a null code is absent and the next member is taken, trimmed",
       R"([{"model_code": null, "modelCode": " x ", "id": "y"}])",
       R"([{"modelCode": "x", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"a blank code drops the item instead of falling through",
       R"([{"model_code": " ", "modelCode": "x"}, {"id": "kept"}])",
       R"([{"modelCode": "kept", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"an item without any code is skipped",
       R"([{"huggingface_model_ids": ["H/a"]}, {"id": null}, {"id": "kept"}])",
       R"([{"modelCode": "kept", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"codes are unique after trimming, compared with case",
       R"([{"id": "a", "huggingface_model_ids": ["first"]}, {"id": " a ", "huggingface_model_ids": ["second"]},
           {"id": "A"}])",
       R"([{"modelCode": "a", "huggingfaceModelIds": ["first"], "runtimeModelMappings": {},
            "runtimeModelOptions": {}},
           {"modelCode": "A", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"Unicode white space is trimmed too",
       "[{\"id\": \"\u3000m\u00a0\", \"huggingface_model_ids\": [\"\u2003H/m\\n\", \"\u205f\"]}]",
       R"([{"modelCode": "m", "huggingfaceModelIds": ["H/m"], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"Hugging Face ids: snake_case first, trimmed, blanks dropped, first of equals kept",
       R"([{"id": "m", "huggingfaceModelIds": ["a", "c "], "huggingface_model_ids": [" a ", "", "b", "b"]}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": ["a", "b", "c"], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
      {"a camelCase mapping under a key the snake_case one has exactly is ignored",
       R"([{"id": "m", "runtime_model_mappings": {"vllm": "snake"},
            "runtimeModelMappings": {"vllm": "camel", "omlx": "camel-only"}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [],
            "runtimeModelMappings": {"vllm": "snake", "omlx": "camel-only"}, "runtimeModelOptions": {}}])"},
      {"mapping keys trimmed and lower-cased in ASCII only; blank keys dropped",
       R"([{"id": "m", "runtime_model_mappings": {" Llama.CPP ": "a", "ÉTAPE": "b", "  ": "c"}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [],
            "runtimeModelMappings": {"llama.cpp": "a", "Étape": "b"}, "runtimeModelOptions": {}}])"},
      {"mapping values: trimmed string, first non-blank array element, blanks dropped",
       R"([{"id": "m", "runtime_model_mappings": {"vllm": " v ", "omlx": ["", "  ", " b ", "c"],
            "unsloth": ["  ", ""], "lmstudio": " ", "llama.cpp": []}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [],
            "runtimeModelMappings": {"vllm": "v", "omlx": "b"}, "runtimeModelOptions": {}}])"},
      {"a key repeated inside one mapping object keeps its later value",
       R"([{"id": "m", "runtime_model_mappings": {"vllm": "first", "vllm": "second"}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {"vllm": "second"},
            "runtimeModelOptions": {}}])"},
      {"option pairs trimmed; a blank half or a repeated id drops the pair",
       R"([{"id": "m", "runtime_model_options": {" LMStudio ": [[" A ", " a "], ["B", "a"], [" ", "c"],
            ["D", ""], ["E", "e"]]}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {"lmstudio": [["A", "a"], ["E", "e"]]}}])"},
      {"an option list left empty is dropped; camelCase adds only keys not present exactly",
       R"([{"id": "m", "runtime_model_options": {"omlx": [["", ""]], "vllm": [["S", "s"]]},
            "runtimeModelOptions": {"vllm": [["C", "c"]], "unsloth": [], "llama.cpp": [["L", "l"]]}}])",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {"vllm": [["S", "s"]], "llama.cpp": [["L", "l"]]}}])"},
      {"a deeply nested ignored member is read but not kept",
       "[{\"id\": \"m\", \"deep\": " + std::string(5000, '[') + std::string(5000, ']') + "}]",
       R"([{"modelCode": "m", "huggingfaceModelIds": [], "runtimeModelMappings": {},
            "runtimeModelOptions": {}}])"},
  };
  for (const CatalogCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    EXPECT_EQ(models_of(test_case.body), nlohmann::json::parse(test_case.models));
  }
}

// "VLLM" and "vllm" differ as written, so the rule that ignores an exactly matching camelCase key
// does not apply, yet both normalise to "vllm". The test fixes that one value survives, not which
// one.
TEST(CatalogBody, RuntimeKeysThatNormaliseAlikeKeepOneValue) {
  const nlohmann::json models =
      models_of(R"([{"id": "m", "runtime_model_mappings": {"VLLM": "upper"},
                     "runtimeModelMappings": {"vllm": "lower"},
                     "runtime_model_options": {"OMLX": [["U", "u"]], " omlx": [["S", "s"]]}}])");
  // A refused body arrives here as a string, on which at(0) would throw; stopping first prints the
  // error text instead.
  ASSERT_TRUE(models.is_array()) << models;
  const nlohmann::json& mappings = models.at(0).at("runtimeModelMappings");
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_TRUE(mappings.at("vllm") == "upper" || mappings.at("vllm") == "lower") << mappings;
  const nlohmann::json& options = models.at(0).at("runtimeModelOptions");
  ASSERT_EQ(options.size(), 1u);
  // Each of the two colliding lists holds one pair, so a size of 1 shows that one list was kept
  // whole; joining them would give 2.
  EXPECT_EQ(options.at("omlx").size(), 1u) << options;
}

// Compares the serialised text, so member order counts here, unlike in models_of. It also shows
// that empty lists and objects are written out as [] and {} rather than omitted.
TEST(CatalogBody, EntriesCarryTheirFieldsInOrder) {
  const Result<nlohmann::ordered_json> result = decode_model_catalog(R"({"data": [{"id": "m"}]})");
  // Must come before the dereference below, which needs a value. The streamed error() is evaluated
  // only when the assertion fails.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(),
            R"({"models":[{"modelCode":"m","huggingfaceModelIds":[],"runtimeModelMappings":{},)"
            R"("runtimeModelOptions":{}}]})");
}

struct RejectedCase {
  const char* label;
  std::string body;
  const char* error;
};

// A format error anywhere refuses the whole catalog, even beside good items: {"id": "m"} followed
// by "n" yields no entry for m. It also outranks emptiness: the repeated "data": [] is
// undecodable, although a single one is merely empty. An unusable item does not end the reading
// either, so a malformed item after it is still found.
TEST(CatalogBody, RefusesWhatBreaksTheFormatOrLeavesNothing) {
  constexpr const char* undecodable = "error decoding response body";
  // For well-formed bodies in which no item has a usable code, as well as for empty arrays. An
  // object without "data" counts as a format error instead.
  constexpr const char* empty = "model catalog is empty";
  // Several of these bodies would pass a plain nlohmann parse, which skips a leading byte order
  // mark and lets a repeated member overwrite the earlier one. In the invalid UTF-8 case, 0xC3
  // announces a two-byte character but 0x28 is no continuation byte.
  const RejectedCase cases[] = {
      {"envelope with an empty data array", R"({"data": []})", empty},
      {"empty bare array", "[]", empty},
      {"only unusable items", R"([{"id": " "}, {"modelCode": null}, {}])", empty},
      {"object without data", R"({"models": [{"id": "m"}]})", undecodable},
      {"data that is not an array", R"({"data": {"id": "m"}})", undecodable},
      {"data null", R"({"data": null})", undecodable},
      {"data repeated", R"({"data": [{"id": "a"}], "data": [{"id": "b"}]})", undecodable},
      {"data repeated with the same value", R"({"data": [], "data": []})", undecodable},
      {"a string body", R"("models")", undecodable},
      {"empty body", "", undecodable},
      {"not JSON", "<html>maintenance</html>", undecodable},
      {"trailing text", R"([{"id": "m"}] x)", undecodable},
      {"a second value", R"([{"id": "m"}] [])", undecodable},
      {"byte order mark", "\xEF\xBB\xBF[{\"id\": \"m\"}]", undecodable},
      {"unterminated", R"([{"id": "m"})", undecodable},
      {"invalid UTF-8 in a string", "[{\"id\": \"\xC3\x28\"}]", undecodable},
      {"an item that is not an object", R"([{"id": "m"}, "n"])", undecodable},
      {"a repeated code member", R"([{"id": "a", "id": "b"}])", undecodable},
      {"a repeated list member",
       R"([{"id": "m", "huggingfaceModelIds": [], "huggingfaceModelIds": []}])", undecodable},
      {"a repeated mapping member",
       R"([{"id": "m", "runtime_model_mappings": {}, "runtime_model_mappings": {}}])", undecodable},
      {"a repeated member in a later item",
       R"([{"id": "a"}, {"id": "b", "modelCode": "c", "modelCode": "d"}])", undecodable},
      {"a numeric code", R"([{"model_code": 7}])", undecodable},
      {"a null id list", R"([{"id": "m", "huggingface_model_ids": null}])", undecodable},
      {"a number in an id list", R"([{"id": "m", "huggingfaceModelIds": ["a", 1]}])", undecodable},
      {"a null mapping object", R"([{"id": "m", "runtimeModelMappings": null}])", undecodable},
      {"a mapping value that is a number",
       R"([{"id": "m", "runtime_model_mappings": {"vllm": 1}}])", undecodable},
      {"a mapping array holding a non-string",
       R"([{"id": "m", "runtime_model_mappings": {"vllm": ["a", null]}}])", undecodable},
      {"an option pair of three",
       R"([{"id": "m", "runtime_model_options": {"vllm": [["n", "i", "x"]]}}])", undecodable},
      {"an option pair of one", R"([{"id": "m", "runtimeModelOptions": {"vllm": [["n"]]}}])",
       undecodable},
      {"an option pair holding a number",
       R"([{"id": "m", "runtimeModelOptions": {"vllm": [["n", 1]]}}])", undecodable},
      {"an option list that is an object",
       R"([{"id": "m", "runtime_model_options": {"vllm": {"n": "i"}}}])", undecodable},
      {"a null option object", R"([{"id": "m", "runtime_model_options": null}])", undecodable},
      {"a bad item after an unusable one",
       R"([{"id": " "}, {"id": "m", "huggingface_model_ids": "H/m"}])", undecodable},
  };
  for (const RejectedCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<nlohmann::ordered_json> result = decode_model_catalog(test_case.body);
    // Ends the test at the first body that is wrongly accepted, since error() on the next line is
    // meant for a failed result. The dump runs only in that case, when there is a value to print.
    ASSERT_FALSE(result.ok()) << result->dump();
    EXPECT_EQ(result.error(), test_case.error);
  }
}

}  // namespace
}  // namespace vediz::gateway
