// The recorder's factory (hosts/host_plugins.hpp).
#include "hosts/host_plugins.hpp"
#include "hosts/recorder.hpp"

namespace {

using namespace talvemor;

// The recording viewer with what a stopped run asks of it.
class PluginRecorder final : public RecorderViewer, public KeptRecording {
 public:
  using RecorderViewer::RecorderViewer;
  // The qualified call reaches the base's keep(); a plain one would call this override again
  // without end.
  void keep(std::function<bool()> stop) override { RecorderViewer::keep(std::move(stop)); }
  double seconds() const override { return RecorderViewer::seconds(); }
  std::int64_t frames() override { return recorder().frames(); }
};

// On success the result and kept point into one object and die together. A RecordError becomes
// null plus its text in error, with kept untouched; other exceptions pass through.
Viewer* open_recorder(const RecordSettings& settings, KeptRecording*& kept, std::string& error) {
  try {
    auto* r = new PluginRecorder(settings);
    kept = r;
    return r;
  } catch (const RecordError& e) {
    error = e.what();
    return nullptr;
  }
}

constexpr RecorderPlugin kRecorderPlugin{kHostPluginInterface, &open_recorder};

}  // namespace

extern "C" const RecorderPlugin* talvemor_recorder_plugin() { return &kRecorderPlugin; }
