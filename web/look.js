// The monitor's look (crt) in the page: WebGL2 with the window's shader
// (crt_look.glsl, from hosts/) fed as the window feeds it (hosts/gl_look.cpp):
// screen memory as an R8UI texture, the shown colours in linear light
// (RGBA16UI), the glow pass into an RGBA16UI target, then the picture at
// the canvas's own pixels. Every number comes from the program (the look's
// worker, look_worker.js); this file only moves them to the GPU.
'use strict';

const crtLook = (() => {
  const kWidth = 320, kHeight = 200;
  const kUnits = ['uIndex', 'uPalette', 'uGlow', 'uCols', 'uRows', 'uEncode'];
  let worker = null, consts = null, glsl = null;
  let started = null;       // a Promise, settled when the worker and the shader are here
  let failed = null;        // why the look cannot be drawn here, once known
  let gl = null, glowProg = null, lookProg = null, fbo = null, tex = null, u = null;
  let tables = null;        // the tables last uploaded, for their size
  let pending = null;       // the size asked for, not yet answered
  let uploaded = null;      // the frame whose textures are up
  let glowDue = true;
  let nextId = 0;
  const renders = new Map();
  let redraw = () => {};  // called when what draw() waited for is here

  // Starts the worker and fetches the shader; `compiled`: show.wasm, compiled;
  // `again`: draws once more when the look is ready.
  function start(compiled, again) {
    if (started) return started;
    redraw = again;
    started = new Promise((resolve, reject) => {
      worker = new Worker('look_worker.js');
      const shader = fetch('crt_look.glsl').then((r) => {
        if (!r.ok) throw new Error(`cannot load crt_look.glsl: ${r.status}`);
        return r.text();
      });
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'ready') {
          shader.then((text) => {
            glsl = text;
            consts = m;
            resolve();
            redraw();
          }, reject);
        } else if (m.type === 'tables') {
          if (pending && pending[0] === m.width && pending[1] === m.height) pending = null;
          if (gl) setTables(m);
          redraw();
        } else if (m.type === 'render') {
          renders.get(m.id)?.(m);
          renders.delete(m.id);
        } else if (m.type === 'failed') {
          reject(new Error(m.message));
        }
      };
      worker.postMessage({type: 'start', module: compiled});
    });
    started.catch((e) => {
      failed = 'the crt look cannot start: ' + e.message;
    });
    return started;
  }

  function compile(kind, define) {
    const s = gl.createShader(kind);
    gl.shaderSource(s, '#version 300 es\n' + define + glsl);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error('the look\'s shader does not compile: ' + gl.getShaderInfoLog(s));
    return s;
  }

  function program(define) {
    const p = gl.createProgram();
    gl.attachShader(p, compile(gl.VERTEX_SHADER, '#define VERTEX\n'));
    gl.attachShader(p, compile(gl.FRAGMENT_SHADER, define));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error('the look\'s shader does not link: ' + gl.getProgramInfoLog(p));
    gl.useProgram(p);
    kUnits.forEach((name, i) => {
      const at = gl.getUniformLocation(p, name);
      if (at) gl.uniform1i(at, i);
    });
    return p;
  }

  function texture(i, internal, w, h, format, type, data) {
    gl.activeTexture(gl.TEXTURE0 + i);
    gl.bindTexture(gl.TEXTURE_2D, tex[i]);
    gl.texImage2D(gl.TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
  }

  // WebGL2 on `canvas`, with both programs and the fixed textures.
  function open(canvas) {
    // preserveDrawingBuffer: what is on show can be read back (tests, screenshots of the page).
    gl = canvas.getContext('webgl2', {alpha: false, antialias: false, depth: false, stencil: false,
                                      preserveDrawingBuffer: true});
    if (!gl) throw new Error('this browser has no WebGL2');
    glowProg = program('#define GLOW_PASS\n');
    lookProg = program('');
    u = {};
    for (const name of ['uDest', 'uOutH', 'uBeams', 'uMaskEven', 'uMaskOdd']) u[name] = gl.getUniformLocation(lookProg, name);
    tex = kUnits.map(() => gl.createTexture());
    tex.forEach((t, i) => {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, t);
      // Integer textures are read only with texelFetch, which wants these.
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, 0);
    });
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
    texture(0, gl.R8UI, kWidth, kHeight, gl.RED_INTEGER, gl.UNSIGNED_BYTE, new Uint8Array(kWidth * kHeight));
    texture(1, gl.RGBA16UI, 256, 1, gl.RGBA_INTEGER, gl.UNSIGNED_SHORT, new Uint16Array(256 * 4));
    texture(2, gl.RGBA16UI, kWidth, kHeight, gl.RGBA_INTEGER, gl.UNSIGNED_SHORT, null);
    texture(5, gl.R8UI, 256, 256, gl.RED_INTEGER, gl.UNSIGNED_BYTE, consts.encode);
    fbo = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex[2], 0);
    const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    if (status !== gl.FRAMEBUFFER_COMPLETE) throw new Error('the glow\'s target is not complete');
    const e = gl.getError();
    if (e !== gl.NO_ERROR) throw new Error(`WebGL error ${e} while setting up`);
  }

  function setTables(t) {
    tables = t;
    texture(3, gl.RGBA16UI, t.dest[2], 1, gl.RGBA_INTEGER, gl.UNSIGNED_SHORT, t.cols);
    texture(4, gl.RGBA16UI, t.dest[3], 1, gl.RGBA_INTEGER, gl.UNSIGNED_SHORT, t.rows);
    gl.useProgram(lookProg);
    gl.uniform4i(u.uDest, ...t.dest);
    gl.uniform1i(u.uBeams, t.rowsPerLine >= 3 ? 1 : 0);
    gl.uniform3ui(u.uMaskEven, ...t.maskEven);
    gl.uniform3ui(u.uMaskOdd, ...t.maskOdd);
  }

  function upload(frame) {
    const pal = new Uint16Array(256 * 4);
    for (let i = 0; i < 256; ++i)
      for (let c = 0; c < 3; ++c) pal[4 * i + c] = consts.linear[frame.shown[3 * i + c]];
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex[0]);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, kWidth, kHeight, gl.RED_INTEGER, gl.UNSIGNED_BYTE, frame.vram);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, tex[1]);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256, 1, gl.RGBA_INTEGER, gl.UNSIGNED_SHORT, pal);
    uploaded = frame;
    glowDue = true;
  }

  // Draws `frame` ({vram, shown}) on `canvas` at its own pixels. Returns
  // 'drawn', 'later' (not ready yet: redraw is called when it is) or the
  // one line saying why the look cannot be drawn here.
  function draw(canvas, frame) {
    if (failed) return failed;
    if (!consts) return 'later';
    if (!gl) {
      try {
        open(canvas);
      } catch (e) {
        failed = e.message;
        gl = null;
        return failed;
      }
    }
    const w = canvas.width, h = canvas.height;
    if (!tables || tables.width !== w || tables.height !== h) {
      if (!pending || pending[0] !== w || pending[1] !== h) {
        pending = [w, h];
        worker.postMessage({type: 'tables', id: ++nextId, width: w, height: h});
      }
      return 'later';
    }
    for (let i = 0; i < kUnits.length; ++i) {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, tex[i]);
    }
    if (frame !== uploaded) upload(frame);
    if (tables.rowsPerLine >= 3 && glowDue) {
      // The glow texture is the target here, so it must not be read at once.
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_2D, null);
      gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
      gl.viewport(0, 0, kWidth, kHeight);
      gl.useProgram(glowProg);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.bindTexture(gl.TEXTURE_2D, tex[2]);
      glowDue = false;
    }
    gl.viewport(0, 0, w, h);
    gl.useProgram(lookProg);
    gl.uniform1i(u.uOutH, h);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    return 'drawn';
  }

  // The CPU form of crt for `frame` at width x height: a Promise of
  // {rgba, beams}, what the WebGL2 drawing is checked against.
  async function cpu(frame, width, height) {
    await started;
    return new Promise((resolve) => {
      const id = ++nextId;
      renders.set(id, resolve);
      worker.postMessage({type: 'render', id, width, height, vram: frame.vram, shown: frame.shown});
    });
  }

  // When the canvas is too small for beam lines, what to say (once), else ''.
  const note = () => (tables && tables.rowsPerLine < 3 ? tables.note : '');

  return {start, draw, cpu, note};
})();
