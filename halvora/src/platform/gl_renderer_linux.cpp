// The renderer is read through EGL, which the web view's own library already loads: the library
// is taken from the process rather than linked, so the core links no GL and a system without EGL
// only reads as having no GL.
#define EGL_NO_X11
#include <EGL/egl.h>

#include <string>

#include "platform/dynamic_library.hpp"
#include "platform/gl_renderer.hpp"

namespace halvora::platform {

namespace {

// From EGL 1.5 and the platform extensions; named here so that older headers do.
constexpr EGLenum kPlatformX11 = 0x31D5;
constexpr EGLenum kPlatformWayland = 0x31D8;
// GL's GL_RENDERER, the one GL name this file needs.
constexpr unsigned kGlRenderer = 0x1F01;

template <class F>
F function(const DynamicLibrary& egl, const char* name) {
  if (auto symbol = egl.symbol(name); symbol.address != nullptr) {
    return reinterpret_cast<F>(symbol.address);
  }
  using GetProc = void* (*)(const char*);
  auto get_proc = egl.symbol("eglGetProcAddress");
  if (get_proc.address == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<GetProc>(get_proc.address)(name));
}

struct Egl {
  decltype(&eglGetDisplay) get_display;
  EGLDisplay (*get_platform_display)(EGLenum, void*, const EGLAttrib*);
  decltype(&eglInitialize) initialize;
  decltype(&eglTerminate) terminate;
  decltype(&eglBindAPI) bind_api;
  decltype(&eglChooseConfig) choose_config;
  decltype(&eglCreateContext) create_context;
  decltype(&eglDestroyContext) destroy_context;
  decltype(&eglCreatePbufferSurface) create_pbuffer;
  decltype(&eglDestroySurface) destroy_surface;
  decltype(&eglMakeCurrent) make_current;
  const unsigned char* (*get_string)(unsigned);

  bool complete() const {
    return get_display && initialize && terminate && bind_api && choose_config && create_context &&
           destroy_context && create_pbuffer && destroy_surface && make_current && get_string;
  }
};

Egl resolve(const DynamicLibrary& lib) {
  Egl e{};
  e.get_display = function<decltype(e.get_display)>(lib, "eglGetDisplay");
  e.get_platform_display = function<decltype(e.get_platform_display)>(lib, "eglGetPlatformDisplay");
  e.initialize = function<decltype(e.initialize)>(lib, "eglInitialize");
  e.terminate = function<decltype(e.terminate)>(lib, "eglTerminate");
  e.bind_api = function<decltype(e.bind_api)>(lib, "eglBindAPI");
  e.choose_config = function<decltype(e.choose_config)>(lib, "eglChooseConfig");
  e.create_context = function<decltype(e.create_context)>(lib, "eglCreateContext");
  e.destroy_context = function<decltype(e.destroy_context)>(lib, "eglDestroyContext");
  e.create_pbuffer = function<decltype(e.create_pbuffer)>(lib, "eglCreatePbufferSurface");
  e.destroy_surface = function<decltype(e.destroy_surface)>(lib, "eglDestroySurface");
  e.make_current = function<decltype(e.make_current)>(lib, "eglMakeCurrent");
  e.get_string = function<decltype(e.get_string)>(lib, "glGetString");
  return e;
}

std::string read_renderer(const Egl& egl, EGLDisplay display) {
  if (!egl.bind_api(EGL_OPENGL_ES_API)) return {};
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!egl.choose_config(display, config_wanted, &config, 1, &configs) || configs < 1) return {};
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = egl.create_context(display, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return {};
  const EGLint surface_wanted[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = egl.create_pbuffer(display, config, surface_wanted);
  std::string renderer;
  if (surface != EGL_NO_SURFACE && egl.make_current(display, surface, surface, context)) {
    if (const unsigned char* name = egl.get_string(kGlRenderer)) {
      renderer = reinterpret_cast<const char*>(name);
    }
    egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) egl.destroy_surface(display, surface);
  egl.destroy_context(display, context);
  return renderer;
}

}  // namespace

GlRenderer query_gl_renderer(DisplayKind kind, void* native_display) {
  auto opened = DynamicLibrary::open("libEGL.so.1");
  if (auto* why = std::get_if<std::string>(&opened)) return {{}, "no EGL library (" + *why + ")"};
  const auto& lib = std::get<DynamicLibrary>(opened);
  const Egl egl = resolve(lib);
  if (!egl.complete()) return {{}, "the EGL library lacks the calls needed"};

  EGLDisplay display = EGL_NO_DISPLAY;
  if (kind != DisplayKind::Default && egl.get_platform_display != nullptr) {
    display = egl.get_platform_display(kind == DisplayKind::X11 ? kPlatformX11 : kPlatformWayland,
                                       native_display, nullptr);
  } else {
    display = egl.get_display(EGL_DEFAULT_DISPLAY);
  }
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !egl.initialize(display, &major, &minor)) {
    return {{}, "EGL cannot be initialised on the display"};
  }
  std::string renderer = read_renderer(egl, display);
  // The web view initialises the same display again for itself.
  egl.terminate(display);
  if (renderer.empty()) return {{}, "no GL context could be made on the display"};
  return {std::move(renderer), {}};
}

}  // namespace halvora::platform
