#include "quilta/engine/forecast/model_text.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/state_text.hpp"

namespace quilta::engine::forecast {

namespace {

constexpr const char* kKind = "forecast_model";
constexpr int kMajor = 1, kMinor = 0;
constexpr std::size_t kMaxNesting = 16;
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

void write_node(state::Writer& w, const ModelState& s, std::size_t depth) {
  if (depth > kMaxNesting) throw std::invalid_argument("serializeModel: model states nest too deeply");
  w.field("node").string(s.kind).integer(s.version).integer(static_cast<std::int64_t>(s.ints.size()))
      .integer(static_cast<std::int64_t>(s.reals.size())).integer(static_cast<std::int64_t>(s.children.size()));
  w.field("ints").ints(s.ints);
  w.field("reals").doubles(s.reals);
  for (const auto& c : s.children) write_node(w, c, depth + 1);
}

ModelState read_node(state::Reader& r, std::size_t depth) {
  if (depth > kMaxNesting) throw std::invalid_argument("deserializeModel: model states nest too deeply");
  ModelState s;
  r.field("node");
  s.kind = r.string();
  if (s.kind.size() > 64) throw std::invalid_argument("deserializeModel: state kind too long");
  const std::int64_t version = r.integer();
  if (version < 1 || version > 1000) throw std::invalid_argument("deserializeModel: bad state version");
  s.version = static_cast<int>(version);
  const auto ni = static_cast<std::size_t>(r.count(8));
  const auto nr = static_cast<std::size_t>(r.count(8));
  const auto nc = static_cast<std::size_t>(r.count(16));
  r.field("ints");
  s.ints = r.ints(ni);
  r.field("reals");
  s.reals = r.doubles(nr);
  s.children.reserve(nc);
  for (std::size_t i = 0; i < nc; ++i) s.children.push_back(read_node(r, depth + 1));
  return s;
}

}  // namespace

std::string write_model_text(const ModelState& s) {
  state::Writer w(kKind, kMajor, kMinor);
  write_node(w, s, 0);
  return w.finish();
}

ModelState read_model_text(std::string_view text) {
  state::Reader r(text, kKind, kMajor);
  ModelState s = read_node(r, 0);
  r.end();
  return s;
}

std::string serialize_model(const OnlinePredictor& m) { return write_model_text(m.save()); }

std::unique_ptr<OnlinePredictor> deserialize_model(std::string_view text) {
  return OnlinePredictor::load(read_model_text(text));
}

void save_model_file(const OnlinePredictor& m, const std::string& path) {
  const std::string text = serialize_model(m);
  const std::filesystem::path target(path);
  std::filesystem::path tmp = target;
  tmp += ".tmp" + std::to_string(reinterpret_cast<std::uintptr_t>(&m) & 0xffffff);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::invalid_argument("saveOnlinePredictor: cannot write '" + tmp.string() + "'");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw std::runtime_error("saveOnlinePredictor: writing '" + tmp.string() + "' failed");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::invalid_argument("saveOnlinePredictor: cannot move the model file into '" + path + "'");
  }
}

std::unique_ptr<OnlinePredictor> read_model_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + ec.message());
  if (size > kMaxFileBytes) throw std::invalid_argument("readOnlinePredictor: '" + path + "' is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("readOnlinePredictor: cannot open '" + path + "'");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) throw std::invalid_argument("readOnlinePredictor: short read of '" + path + "'");
  return deserialize_model(text);
}

}  // namespace quilta::engine::forecast
