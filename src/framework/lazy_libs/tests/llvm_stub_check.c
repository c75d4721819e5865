// Draws with Mesa through the LLVM stand-in. Starting either of Mesa's software renderers leaves the real
// LLVM unloaded; "llvmpipe", the JIT renderer, then compiles a shader through the stand-in, which must
// load the real LLVM (and make the registrations it put off); "softpipe", the LLVM-free one, never does.
// Either way the pixel read back is the shader's colour. Exit status 0 when all holds.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Returns 1 so that main can print the reason and hand back the failing exit status in one
// statement.
static int fail(const char* what) {
    fprintf(stderr, "llvm stand-in check: %s\n", what);
    return 1;
}

// Which LLVM the process has mapped: 1 the real one, and whether the stand-in is there.
static void mapped(const char* stub_dir, int* real, int* stub) {
    *real = *stub = 0;
    FILE* f = fopen("/proc/self/maps", "r");
    char line[1024];
    while (f && fgets(line, sizeof line, f)) {
        // A mapping's path begins at the first slash of its line; anonymous mappings have none and
        // are skipped.
        const char* path = strchr(line, '/');
        if (!path || !strstr(path, "/libLLVM")) continue;
        if (strncmp(path, stub_dir, strlen(stub_dir)) == 0)
            *stub = 1;
        else
            *real = 1;
    }
    if (f) fclose(f);
}

// Gives 0 when compilation fails, which is never a valid shader name, so main can test both
// shaders together.
static GLuint shader(GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, NULL);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: llvm_stub_check llvmpipe|softpipe STUB_DIR");
    const int jit = strcmp(argv[1], "llvmpipe") == 0;
    PFNEGLGETPLATFORMDISPLAYEXTPROC get_display = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!get_display) return fail("no eglGetPlatformDisplayEXT");
    EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    EGLint major, minor;
    if (!eglInitialize(d, &major, &minor)) return fail("eglInitialize failed");
    int real, stub;
    // Has to come before any shader or drawing, since those may rightly load the real library
    // under llvmpipe.
    mapped(argv[2], &real, &stub);
    if (!stub) return fail("the stand-in is not loaded");
    if (real) return fail("the real LLVM was loaded as the renderer started");
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (c == EGL_NO_CONTEXT || !eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) return fail("no GL context");
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    // The renderer is not chosen here: the name Mesa reports must contain the first argument, or
    // the run would test the wrong one.
    if (!renderer || !strstr(renderer, argv[1])) return fail(renderer ? renderer : "no renderer");

    GLuint tex, fb;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The context has no surface, so this texture serves as the colour buffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, 16, 16);
    GLuint vs = shader(GL_VERTEX_SHADER, "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }");
    GLuint fs = shader(GL_FRAGMENT_SHADER,
                       "precision mediump float; uniform float k;"
                       "void main() { gl_FragColor = vec4(k, k * 0.5, k * 0.25, 1.0); }");
    if (!vs || !fs) return fail("a shader did not compile");
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    // An attribute binding takes effect only at the next link, so it precedes glLinkProgram.
    glBindAttribLocation(prog, 0, "p");
    glLinkProgram(prog);
    glUseProgram(prog);
    glUniform1f(glGetUniformLocation(prog, "k"), 1.0f);
    // One oversized triangle covers the whole viewport: its long edge, x + y = 2, just touches the
    // corner (1, 1).
    const GLfloat quad[] = {-1, -1, 3, -1, -1, 3};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    unsigned char px[4] = {0};
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // With k = 1 the shader gives 1, 0.5, 0.25 and 1, or 255, 127.5, 63.75 and 255 in bytes; the
    // ranges leave room for rounding.
    if (px[0] != 255 || px[1] < 126 || px[1] > 129 || px[2] < 62 || px[2] > 65 || px[3] != 255) {
        fprintf(stderr, "llvm stand-in check: pixel %d %d %d %d\n", px[0], px[1], px[2], px[3]);
        return 1;
    }
    // Looked up after glReadPixels, which waits for the drawing to finish, so any load it caused
    // is visible by now.
    mapped(argv[2], &real, &stub);
    if (jit && !real) return fail("llvmpipe drew without the real LLVM loaded");
    if (!jit && real) return fail("softpipe loaded the real LLVM");
    printf("%s: drew through the stand-in (real LLVM %s)\n", renderer, real ? "loaded on first use" : "never loaded");
    return 0;
}
