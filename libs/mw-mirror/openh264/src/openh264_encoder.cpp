#include "mw/mirror/openh264_encoder.hpp"

#include <fmt/format.h>

namespace mw::mirror {

void apply_openh264_settings(const OpenH264Settings& s, SEncParamExt& p) {
  const int width = static_cast<int>(s.width), height = static_cast<int>(s.height);
  const int bitrate = static_cast<int>(s.bitrate), max_bitrate = static_cast<int>(s.max_bitrate);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iRCMode = s.rate_control;
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.iTargetBitrate = bitrate;
  p.iMaxBitrate = max_bitrate;
  p.fMaxFrameRate = s.frame_rate;
  p.uiIntraPeriod = s.intra_period;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  p.bEnableFrameSkip = s.frame_skip;
  p.bEnableDenoise = false;
  p.bEnableSceneChangeDetect = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableBackgroundDetection = true;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iComplexityMode = s.complexity;
  p.eSpsPpsIdStrategy = s.parameter_sets;
  p.iMultipleThreadIdc = static_cast<unsigned short>(s.threads);
  p.iLoopFilterDisableIdc = 0;
  p.uiMaxNalSize = 0;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = s.frame_rate;
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = max_bitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  if (s.high_profile) {
    layer.uiProfileIdc = PRO_HIGH;
    layer.uiLevelIdc = LEVEL_5_1;
  }
}

void OpenH264Release::operator()(ISVCEncoder* encoder) const noexcept {
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

std::expected<OpenH264Encoder, std::string> create_openh264_encoder(int trace_level) {
  ISVCEncoder* instance = nullptr;
  if (WelsCreateSVCEncoder(&instance) != 0 || instance == nullptr)
    return std::unexpected(std::string("OpenH264 could not create an encoder"));
  OpenH264Encoder encoder(instance);
  // Before initialisation, so that the library's complaints about the settings obey it too.
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
  return encoder;
}

std::expected<void, std::string> initialise_openh264_encoder(ISVCEncoder& encoder, const OpenH264Settings& settings) {
  SEncParamExt params{};
  if (int rc = encoder.GetDefaultParams(&params); rc != cmResultSuccess)
    return std::unexpected(fmt::format("OpenH264 gave no default settings (error {})", rc));
  apply_openh264_settings(settings, params);
  if (int rc = encoder.InitializeExt(&params); rc != cmResultSuccess)
    return std::unexpected(fmt::format("OpenH264 refused the encoder settings (error {})", rc));
  int format = videoFormatI420;
  encoder.SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return {};
}

std::expected<OpenH264Encoder, std::string> open_openh264_encoder(const OpenH264Settings& settings) {
  auto encoder = create_openh264_encoder(settings.trace_level);
  if (!encoder) return std::unexpected(encoder.error());
  if (auto ready = initialise_openh264_encoder(**encoder, settings); !ready) return std::unexpected(ready.error());
  return encoder;
}

SSourcePicture openh264_picture(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                std::uint32_t width, std::uint32_t height, long long timestamp_ms) {
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(width);
  picture.iPicHeight = static_cast<int>(height);
  picture.iStride[0] = static_cast<int>(width);
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(width / 2);
  picture.pData[0] = const_cast<std::uint8_t*>(y);
  picture.pData[1] = const_cast<std::uint8_t*>(u);
  picture.pData[2] = const_cast<std::uint8_t*>(v);
  picture.uiTimeStamp = timestamp_ms;
  return picture;
}

std::vector<std::uint8_t> openh264_bitstream(const SFrameBSInfo& info) {
  std::vector<std::uint8_t> stream;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return stream;
}

}  // namespace mw::mirror
