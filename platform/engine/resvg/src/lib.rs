//! The worker's drawing engine: resvg behind a C interface (`include/glyphora_resvg.h`). Every
//! entry point catches panics and reports them as failures, so no unwind reaches C++.

use std::ffi::{c_char, c_int, CStr};
use std::panic::{catch_unwind, AssertUnwindSafe};

mod bands;
mod codepages;
mod draw;
mod encoding;
mod fonts;
mod images;
#[cfg(test)]
mod layer_tests;

/// The largest document accepted, as given and once inflated (also for embedded documents).
pub const MAX_DOCUMENT_BYTES: usize = 64 << 20;

/// The pixel density lengths in absolute units are drawn at, as browsers do.
const DPI: f32 = 96.0;

pub struct Document {
    // None for a root whose size disables rendering (zero, negative, not a number): the document
    // is still a document, it just draws nothing.
    tree: Option<usvg::Tree>,
    aspect: svgtypes::AspectRatio,
    // The viewBox's size when the root's width or height is relative (a percentage, or not
    // given): the content is then laid out in the viewport it is drawn into, not at the size the
    // engine gave it.
    fills_viewport: Option<(f64, f64)>,
}

/// The viewBox's size when the root's width or height is relative and its viewBox is usable.
fn relative_view_box(width: Option<&str>, height: Option<&str>, view_box: Option<&str>) -> Option<(f64, f64)> {
    // Not given, or not a length the engine reads (it then takes 100 %), is relative too.
    let relative = |text: Option<&str>| {
        text.and_then(|t| t.trim().parse::<svgtypes::Length>().ok())
            .is_none_or(|length| length.unit == svgtypes::LengthUnit::Percent)
    };
    let view_box: svgtypes::ViewBox = view_box?.parse().ok()?;
    let usable = view_box.w > 0.0 && view_box.h > 0.0 && view_box.w.is_finite() && view_box.h.is_finite();
    (usable && (relative(width) || relative(height))).then_some((view_box.w, view_box.h))
}

fn write_error(out: *mut c_char, capacity: usize, text: &str) {
    if out.is_null() || capacity == 0 {
        return;
    }
    let bytes = text.as_bytes();
    let n = bytes.len().min(capacity - 1);
    // Safety: the caller gave `capacity` writable bytes at `out`.
    unsafe {
        std::ptr::copy_nonoverlapping(bytes.as_ptr(), out.cast::<u8>(), n);
        *out.add(n) = 0;
    }
}

fn panic_text(payload: &(dyn std::any::Any + Send)) -> String {
    if let Some(text) = payload.downcast_ref::<&str>() {
        format!("engine panic: {text}")
    } else if let Some(text) = payload.downcast_ref::<String>() {
        format!("engine panic: {text}")
    } else {
        "engine panic".to_owned()
    }
}

/// Runs `f`, turning a panic into `on_panic` with the message in the error buffer.
fn guarded<T>(error: *mut c_char, capacity: usize, on_panic: T, f: impl FnOnce() -> T) -> T {
    match catch_unwind(AssertUnwindSafe(f)) {
        Ok(value) => value,
        Err(payload) => {
            write_error(error, capacity, &panic_text(payload.as_ref()));
            on_panic
        }
    }
}

fn text_arg<'a>(text: *const c_char) -> Option<&'a str> {
    if text.is_null() {
        return None;
    }
    // Safety: the caller passes a NUL-terminated string.
    unsafe { CStr::from_ptr(text) }.to_str().ok()
}

/// Once per process, before anything else: panics are reported through the error buffers, not
/// printed.
#[no_mangle]
pub extern "C" fn glyphora_engine_init() {
    let _ = catch_unwind(|| std::panic::set_hook(Box::new(|_| {})));
}

/// Adds a face as the font configuration describes it, without reading its file: `families` its
/// family names, each ended by a NUL and the list by an empty one; `file` the number the opener
/// knows its file by; `style` 0 normal, 1 italic, 2 oblique; `stretch` 1 to 9. Returns 1 when added.
#[no_mangle]
pub extern "C" fn glyphora_fonts_add_face(
    path: *const c_char,
    file: u32,
    index: u32,
    families: *const c_char,
    post_script_name: *const c_char,
    weight: u16,
    style: u8,
    stretch: u8,
    monospaced: c_int,
) -> c_int {
    guarded(std::ptr::null_mut(), 0, 0, || {
        let (Some(path), false) = (text_arg(path), families.is_null()) else { return 0 };
        let mut names = Vec::new();
        let mut at = families;
        loop {
            // Safety: the caller ends each name with a NUL and the list with an empty name.
            let name = unsafe { CStr::from_ptr(at) };
            let bytes = name.to_bytes();
            if bytes.is_empty() {
                break;
            }
            if let Ok(text) = name.to_str() {
                names.push(text.to_owned());
            }
            // Safety: past the name's NUL is the next name (or the empty one that ends the list).
            at = unsafe { at.add(bytes.len() + 1) };
        }
        let face = fonts::FaceDescription {
            path,
            file,
            index,
            families: names,
            post_script_name: text_arg(post_script_name).unwrap_or("").to_owned(),
            weight,
            style,
            stretch,
            monospaced: monospaced != 0,
        };
        c_int::from(fonts::add_face(face))
    })
}

/// Sets how a font file is had when text first needs it; once per process.
#[no_mangle]
pub extern "C" fn glyphora_fonts_set_opener(opener: Option<fonts::OpenerFn>) -> c_int {
    guarded(std::ptr::null_mut(), 0, 0, || opener.map_or(0, |opener| c_int::from(fonts::set_opener(opener))))
}

/// Names a generic family (0 serif, 1 sans-serif, 2 cursive, 3 fantasy, 4 monospace, 5 the
/// default) by a face already added. Returns 1 when the face is known.
#[no_mangle]
pub extern "C" fn glyphora_fonts_set_generic(generic: u32, path: *const c_char, index: u32) -> c_int {
    guarded(std::ptr::null_mut(), 0, 0, || {
        match (fonts::Generic::from_code(generic), text_arg(path)) {
            (Some(generic), Some(path)) => c_int::from(fonts::set_generic(generic, path, index)),
            _ => 0,
        }
    })
}

/// Sets the question asked when a family is not installed or a character is in no chosen face.
#[no_mangle]
pub extern "C" fn glyphora_fonts_set_fallback(fallback: Option<fonts::FallbackFn>) -> c_int {
    guarded(std::ptr::null_mut(), 0, 0, || c_int::from(fonts::set_fallback(fallback)))
}

/// Ends the font set-up: later additions are refused. Parsing does this by itself.
#[no_mangle]
pub extern "C" fn glyphora_fonts_freeze() -> u64 {
    guarded(std::ptr::null_mut(), 0, 0, || {
        let frozen = fonts::fonts();
        frozen.default_family.len() as u64
    })
}

/// Parses a plain (already inflated) document; `aspect` is its root's preserveAspectRatio, or
/// null. Returns the document, or null with the reason.
#[no_mangle]
pub extern "C" fn glyphora_document_parse(
    data: *const u8,
    size: usize,
    aspect: *const c_char,
    width: *const c_char,
    height: *const c_char,
    view_box: *const c_char,
    error: *mut c_char,
    error_capacity: usize,
) -> *mut Document {
    guarded(error, error_capacity, std::ptr::null_mut(), || {
        if data.is_null() || size > MAX_DOCUMENT_BYTES {
            write_error(error, error_capacity, "document too large");
            return std::ptr::null_mut();
        }
        // Safety: the caller gives `size` readable bytes.
        let bytes = unsafe { std::slice::from_raw_parts(data, size) };
        let aspect = text_arg(aspect).and_then(|text| text.parse().ok()).unwrap_or_default();
        let fills = relative_view_box(text_arg(width), text_arg(height), text_arg(view_box));
        match parse(bytes, aspect, fills) {
            Ok(document) => Box::into_raw(Box::new(document)),
            Err(reason) => {
                write_error(error, error_capacity, &reason);
                std::ptr::null_mut()
            }
        }
    })
}

fn parse(bytes: &[u8], aspect: svgtypes::AspectRatio, fills_viewport: Option<(f64, f64)>) -> Result<Document, String> {
    if bytes.starts_with(&[0x1f, 0x8b]) {
        return Err("compressed document".to_owned()); // inflated by the caller, once
    }
    let text = encoding::to_utf8(bytes).ok_or("not a text encoding the engine reads")?;
    let fonts = fonts::fonts();
    let options = usvg::Options {
        resources_dir: None,
        dpi: DPI,
        font_family: fonts.default_family.clone(),
        ..usvg::Options::default()
    };
    let resolver = fonts::Resolver::new(fonts);
    let resolvers = usvg::Resolvers { image_href: images::resolver(), font: &resolver };
    match usvg::Tree::from_str(&text, &options, &resolvers) {
        Ok(tree) => Ok(Document { tree: Some(tree), aspect, fills_viewport }),
        Err(usvg::Error::InvalidSize) => Ok(Document { tree: None, aspect, fills_viewport }),
        Err(e) => Err(e.to_string()),
    }
}

/// The document's own size in pixels.
#[no_mangle]
pub extern "C" fn glyphora_document_size(document: *const Document, width: *mut f64, height: *mut f64) {
    let _ = catch_unwind(AssertUnwindSafe(|| {
        // Safety: a document from glyphora_document_parse and two writable numbers.
        if let (Some(document), false, false) = (unsafe { document.as_ref() }, width.is_null(), height.is_null()) {
            let (w, h) = document.tree.as_ref().map_or((0.0, 0.0), |tree| {
                (f64::from(tree.size().width()), f64::from(tree.size().height()))
            });
            unsafe {
                *width = w;
                *height = h;
            }
        }
    }));
}

/// Composites the document over a premultiplied BGRA target (`stride` bytes a row): its content
/// fitted into the viewport (0, 0, viewport_width, viewport_height), then mapped by the
/// transform (xx, yx, xy, yy, x0, y0). Returns 0 when drawn, -1 with the reason otherwise.
#[no_mangle]
pub extern "C" fn glyphora_document_draw(
    document: *const Document,
    transform: *const f64,
    viewport_width: f64,
    viewport_height: f64,
    pixels: *mut u8,
    width: u32,
    height: u32,
    stride: u32,
    error: *mut c_char,
    error_capacity: usize,
) -> c_int {
    glyphora_document_draw_rows(
        document,
        transform,
        viewport_width,
        viewport_height,
        pixels,
        width,
        height,
        stride,
        0,
        0,
        0,
        0,
        error,
        error_capacity,
    )
}

/// The same, drawing only the upright rows [first_row, first_row + row_count) of the picture
/// (all of them when row_count is 0); the rest of the target is not touched. With a background
/// (an opaque premultiplied BGRA word, alpha 0xff; 0 for none) the picture is laid over it
/// instead of over what those rows hold; `zeroed` nonzero says the target's rows hold zeros.
#[allow(clippy::too_many_arguments)]
#[no_mangle]
pub extern "C" fn glyphora_document_draw_rows(
    document: *const Document,
    transform: *const f64,
    viewport_width: f64,
    viewport_height: f64,
    pixels: *mut u8,
    width: u32,
    height: u32,
    stride: u32,
    first_row: u32,
    row_count: u32,
    background: u32,
    zeroed: c_int,
    error: *mut c_char,
    error_capacity: usize,
) -> c_int {
    guarded(error, error_capacity, -1, || {
        // Safety: the caller passes a live document and six numbers.
        let (Some(document), false) = (unsafe { document.as_ref() }, transform.is_null()) else {
            write_error(error, error_capacity, "no document");
            return -1;
        };
        let m = unsafe { std::slice::from_raw_parts(transform, 6) };
        let Some(target) = draw::Target::new(pixels, width, height, stride) else {
            write_error(error, error_capacity, "bad target");
            return -1;
        };
        let matrix = draw::Matrix { xx: m[0], yx: m[1], xy: m[2], yy: m[3], x0: m[4], y0: m[5] };
        let under = if background >> 24 == 0xff {
            draw::Under::Background { bgra: background.to_le_bytes(), zeroed: zeroed != 0 }
        } else {
            draw::Under::Contents
        };
        let rows = (row_count > 0).then(|| (first_row, first_row.saturating_add(row_count)));
        let layout = draw::Layout { aspect: document.aspect, fills_viewport: document.fills_viewport };
        let outcome = match document.tree.as_ref() {
            Some(tree) => draw::draw(tree, layout, target, matrix, viewport_width, viewport_height, rows, under),
            None => draw::background_only(target, matrix, rows, under), // a document that draws nothing
        };
        match outcome {
            Ok(()) => 0,
            Err(reason) => {
                write_error(error, error_capacity, reason);
                -1
            }
        }
    })
}

/// 1 when drawing the document in bands gives the same pixels as drawing it whole, 0 when it
/// is to be drawn whole (src/bands.rs).
#[no_mangle]
pub extern "C" fn glyphora_document_bands_exact(document: *const Document) -> c_int {
    guarded(std::ptr::null_mut(), 0, 0, || {
        // Safety: the caller passes a live document or null.
        match unsafe { document.as_ref() }.and_then(|d| d.tree.as_ref()) {
            Some(tree) => c_int::from(bands::exact(tree)),
            None => 1, // draws nothing, whole or in bands
        }
    })
}

/// Writes what drawing the document costs, by slice of its rows (src/bands.rs); 0 when written,
/// -1 for a document that draws nothing.
#[no_mangle]
pub extern "C" fn glyphora_document_band_profile(document: *const Document, profile: *mut bands::Profile) -> c_int {
    guarded(std::ptr::null_mut(), 0, -1, || {
        // Safety: the caller passes a live document or null, and room for a profile.
        match (unsafe { document.as_ref() }.and_then(|d| d.tree.as_ref()), profile.is_null()) {
            (Some(tree), false) => {
                unsafe { profile.write(bands::profile(tree)) };
                0
            }
            _ => -1,
        }
    })
}

#[no_mangle]
pub extern "C" fn glyphora_document_free(document: *mut Document) {
    if !document.is_null() {
        let _ = catch_unwind(AssertUnwindSafe(|| {
            // Safety: from glyphora_document_parse, freed once.
            drop(unsafe { Box::from_raw(document) });
        }));
    }
}

#[cfg(test)]
mod tests {
    use super::relative_view_box;

    #[test]
    fn a_root_fills_its_viewport_when_its_size_is_relative_and_it_has_a_view_box() {
        let cases = [
            (Some("100%"), Some("100mm"), Some("0 0 200 100"), Some((200.0, 100.0))),
            (Some("50mm"), Some("80%"), Some("10 10 100 50"), Some((100.0, 50.0))),
            (None, None, Some("0 0 20 10"), Some((20.0, 10.0))),
            (Some("bogus"), Some("10"), Some("0 0 20 10"), Some((20.0, 10.0))), // read as 100 %
            (Some("100"), Some("50"), Some("0 0 20 10"), None),                 // absolute: as laid out
            (Some("100%"), Some("100%"), None, None),                           // no viewBox to lay out
            (Some("100%"), Some("100%"), Some("0 0 0 10"), None),               // an empty one
            (Some("100%"), Some("100%"), Some("0 0 nope"), None),
        ];
        for (width, height, view_box, expected) in cases {
            assert_eq!(relative_view_box(width, height, view_box), expected, "{width:?} {height:?} {view_box:?}");
        }
    }
}
