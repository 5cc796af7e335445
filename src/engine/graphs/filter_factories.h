// The engine's filter factories: the free functions that create each filter class the engine puts
// into a graph (there is no registry of classes; CoCreateInstance always fails), and the table
// through which the graph builders call them.
//
// Contract
// - Every factory passes a null lock counter, the outer unknown, the identifier and the out
//   address to the class's own creation function and returns its result unchanged: 0 with one
//   reference held by the caller, 0x80000003 for an outer unknown with an identifier other than
//   IUnknown's, 0x8007000E when the object cannot be made, or the QueryInterface failure. Those
//   documented as clearing first leave the out pointer null after any failure.
// - Any thread; a factory blocks only on the allocation and construction of its filter.
// - tFilterFactories is a plain record of function pointers; DefaultFilterFactories() holds these
//   functions. Each engine keeps its own copy, which tests replace with recording fakes.
#pragma once

#include "base/com/com_base.h"

namespace BrixFlvSDK {

// Filters of other libraries that already offer the engine's entry point under this name:
// FlvMuxCreateInstance (mux), FlvEncNMCreateInstance and CreateInstance_AudioResampler (sound
// encoders), MP3TransCreateInstance and AACTransCreateInstance (sound encoders).
HRESULT FlvEncVP6CreateInstance(IUnknown* outer, REFIID iid, void** out);
HRESULT FlvEncH264CreateInstance(IUnknown* outer, REFIID iid, void** out);
// Clears *out first.
HRESULT CreateInstance_Crop(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_YUV12Conversion(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_Resize(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_YUV12(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_AudioLevel(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_Deinterlace(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_InfTee(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateInstance_FpsController(IUnknown* outer, REFIID iid, void** out);
// The argument list of CoCreateInstance; the class identifier and the context are ignored.
HRESULT CreateInstance_NullRenderer(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

}  // namespace BrixFlvSDK

namespace TWCore {

using FilterFactory = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
using RendererFactory = HRESULT (*)(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

struct tFilterFactories {
    FilterFactory flvMux;
    FilterFactory vp6Encoder;
    FilterFactory h264Encoder;
    FilterFactory nellymoserEncoder;
    FilterFactory mp3Encoder;
    FilterFactory aacEncoder;
    FilterFactory audioResampler;
    FilterFactory crop;
    FilterFactory yuv12Conversion;
    FilterFactory resize;
    FilterFactory yuv12;
    FilterFactory audioLevel;
    FilterFactory deinterlace;
    FilterFactory infTee;
    FilterFactory fpsController;
    RendererFactory nullRenderer;
};

const tFilterFactories& DefaultFilterFactories();

}  // namespace TWCore
