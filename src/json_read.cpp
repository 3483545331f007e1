#include "json_read.hpp"

namespace kelto {

nlohmann::json parse_json_bounded(std::string_view text) {
  using nlohmann::json;
  const json::parser_callback_t keep_shallow = [](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    return !(opens && depth > JSON_DEPTH_CAP);
  };
  try {
    return json::parse(text, keep_shallow, /*allow_exceptions=*/false);
  } catch (...) {
    // Only an exhausted allocator throws here; the text then reads as no JSON.
    return json(json::value_t::discarded);
  }
}

}  // namespace kelto
