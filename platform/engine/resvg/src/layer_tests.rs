//! The vendored tiny-skia's one-pass ways (a layer laid on whole pixels, a mask applied, a
//! clip's coverage filled straight into a mask) against the stage-by-stage drawing they stand
//! in for: the same bytes, on pixels of every kind (transparent and opaque runs, partial alpha).

use resvg::tiny_skia::{
    BlendMode, Color, FillRule, FilterQuality, Mask, MaskType, Paint, PathBuilder, Pattern, Pixmap, PixmapMut, Rect,
    SpreadMode, Transform,
};

/// A small deterministic generator (xorshift), so a failure repeats.
struct Bytes(u32);

impl Bytes {
    fn next(&mut self) -> u32 {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 17;
        self.0 ^= self.0 << 5;
        self.0
    }

    fn below(&mut self, n: u32) -> u32 {
        self.next() % n
    }
}

/// Premultiplied pixels in runs of one kind (transparent, opaque, partial), as layers hold them.
fn pixmap(width: u32, height: u32, seed: u32) -> Pixmap {
    let mut rng = Bytes(seed);
    let mut pixmap = Pixmap::new(width, height).unwrap();
    let data = pixmap.data_mut();
    let mut i = 0;
    while i < data.len() {
        let kind = rng.below(3);
        for _ in 0..1 + rng.below(20) {
            if i >= data.len() {
                break;
            }
            let alpha = match kind {
                0 => 0,
                1 => 255,
                _ => rng.below(256),
            };
            for c in 0..3 {
                data[i + c] = rng.below(alpha + 1) as u8;
            }
            data[i + 3] = alpha as u8;
            i += 4;
        }
    }
    pixmap
}

/// The pixmap as the rows [first, first + its height) of a picture `height` rows tall.
fn window_of(pixmap: &mut Pixmap, height: u32, first: u32) -> PixmapMut<'_> {
    let (width, end) = (pixmap.width(), first + pixmap.height());
    PixmapMut::from_rows(pixmap.data_mut(), width, height, first, end).unwrap()
}

#[test]
fn a_layer_on_whole_pixels_is_the_pattern_fill_it_replaces() {
    // (target's size, its row window, the layer's size, where it goes, opacity)
    let cases = [
        ((40, 30), None, (17, 11), (5, 7), 1.0),
        ((40, 30), None, (17, 11), (5, 7), 0.34),
        ((40, 30), None, (17, 11), (-6, -3), 0.5),
        ((40, 30), None, (17, 11), (30, 25), 1.0),
        ((40, 30), None, (40, 30), (0, 0), 0.0),
        ((40, 30), Some((8, 20)), (20, 20), (3, 4), 1.0),
        ((40, 30), Some((8, 20)), (20, 20), (3, 4), 0.71),
    ];
    for (n, ((w, h), window, (lw, lh), (x, y), opacity)) in cases.into_iter().enumerate() {
        let layer = pixmap(lw, lh, 7 + n as u32);
        let (first, end) = window.unwrap_or((0, h));
        let before = pixmap(w, end - first, 101 + n as u32);
        let (mut fast, mut staged) = (before.clone(), before.clone());

        assert!(window_of(&mut fast, h, first).draw_layer(x, y, layer.as_ref(), opacity), "case {n}");
        let paint = Paint {
            shader: Pattern::new(
                layer.as_ref(),
                SpreadMode::Pad,
                FilterQuality::Bilinear,
                opacity,
                Transform::from_translate(x as f32, y as f32),
            ),
            anti_alias: true,
            ..Paint::default()
        };
        let rect = PathBuilder::from_rect(Rect::from_xywh(x as f32, y as f32, lw as f32, lh as f32).unwrap());
        window_of(&mut staged, h, first).fill_path(&rect, &paint, FillRule::Winding, Transform::identity(), None);
        assert!(fast.data() == staged.data(), "case {n}: the layer's pixels differ");
    }
    // Where the rasteriser draws in tiles, the fill stays the pattern's.
    let layer = pixmap(2, 1, 3);
    let mut wide = Pixmap::new(8192, 1).unwrap();
    assert!(!wide.as_mut().draw_layer(0, 0, layer.as_ref(), 1.0));
}

#[test]
fn a_mask_applied_in_one_pass_is_the_staged_destination_in() {
    // Every mask byte over every kind of pixel.
    let before = pixmap(256, 9, 5);
    let mut mask = Mask::new(256, 9).unwrap();
    let mut rng = Bytes(11);
    for (i, m) in mask.data_mut().iter_mut().enumerate() {
        *m = if i < 256 { i as u8 } else { rng.below(256) as u8 };
    }
    let (mut fast, mut staged) = (before.clone(), before);
    fast.apply_mask(&mask);
    staged.as_mut().apply_mask_staged(&mask);
    assert!(fast.data() == staged.data());
}

#[test]
fn a_clip_filled_into_a_mask_is_the_inverted_alpha_of_its_clearing() {
    let mut circles = PathBuilder::new();
    circles.push_circle(14.3, 12.7, 9.1);
    circles.push_circle(21.6, 15.2, 8.4);
    let circles = circles.finish().unwrap();
    let mut wedge = PathBuilder::new();
    wedge.move_to(2.2, 28.9);
    wedge.line_to(37.5, 3.1);
    wedge.line_to(30.4, 27.3);
    wedge.close();
    let wedge = wedge.finish().unwrap();
    let rect = PathBuilder::from_rect(Rect::from_xywh(0.3, 1.6, 35.2, 20.01).unwrap());
    let turn = Transform::from_rotate_at(17.0, 20.0, 15.0).post_scale(1.1, 0.9);
    // (paths filled one after another with their rule, anti-aliasing, transform; row window)
    let cases = [
        (vec![(&rect, FillRule::Winding, true, Transform::identity())], None),
        (vec![(&circles, FillRule::EvenOdd, true, turn), (&wedge, FillRule::Winding, true, turn)], None),
        (vec![(&circles, FillRule::Winding, false, Transform::identity()), (&wedge, FillRule::EvenOdd, true, turn)], None),
        (vec![(&rect, FillRule::Winding, true, turn), (&circles, FillRule::Winding, true, turn)], Some((9, 23))),
    ];
    let (w, h) = (40, 30);
    for (n, (paths, window)) in cases.into_iter().enumerate() {
        let (first, end) = window.unwrap_or((0, h));
        let mut mask = Mask::new(w, end - first).unwrap();
        let mut black = Pixmap::new(w, end - first).unwrap();
        black.fill(Color::BLACK);
        for (path, rule, anti_alias, ts) in paths {
            match window {
                None => mask.fill_path(path, rule, anti_alias, ts),
                Some(_) => assert!(mask.fill_path_rows(path, rule, anti_alias, ts, h, first)),
            }
            let mut paint = Paint::default();
            paint.set_color_rgba8(0, 0, 0, 255);
            paint.anti_alias = anti_alias;
            paint.blend_mode = BlendMode::Clear;
            window_of(&mut black, h, first).fill_path(path, &paint, rule, ts, None);
        }
        let mut cleared = Mask::from_pixmap(black.as_ref(), MaskType::Alpha);
        cleared.invert();
        assert!(mask.data() == cleared.data(), "case {n}: the masks differ");
        assert!(mask.data().iter().any(|&m| m != 0 && m != 255), "case {n}: no edge was anti-aliased");
    }
}

#[test]
fn a_first_group_drawn_in_place_on_transparency_has_its_layers_pixels() {
    // A page-wide group first, clipped (anti-aliased edges, a rectangle turned in a nested
    // group, a clip of a clip), then others that keep their layers: partly transparent, masked,
    // smaller than the page, or not first. Each is drawn both ways onto transparency. The clips'
    // bounds cover the page (so the layer would be the page), not their regions.
    let clip = r##"<clipPath id="c"><rect x="-1.3" y="-0.6" width="30.2" height="46.7"/>
        <ellipse cx="40" cy="22" rx="23.3" ry="9.1"/>
        <g transform="rotate(12 40 22)"><rect x="20" y="3" width="5.5" height="32"/></g></clipPath>
        <clipPath id="d" clip-path="url(#c)"><circle cx="30" cy="22" r="37.5"/></clipPath>
        <mask id="m"><rect width="60" height="45" fill="#808080"/></mask>"##;
    let content = r##"<g transform="translate(-5 -4) scale(1.2)"><rect width="60" height="45" fill="#236"/>
        <path d="M0 0L60 45M60 0L0 45" stroke="#fff" stroke-width="5"/>
        <circle cx="30" cy="22" r="9" fill="#c00" fill-opacity="0.6"/></g>"##;
    let groups = [
        r#"<g clip-path="url(#c)">CONTENT</g>"#,
        r#"<g><g clip-path="url(#d)">CONTENT</g></g>"#,
        r#"<g opacity="0.5" clip-path="url(#c)">CONTENT</g>"#,
        r#"<g mask="url(#m)">CONTENT</g>"#,
        r##"<g clip-path="url(#c)"><rect x="10" y="10" width="20" height="20" fill="#0a0"/></g>"##,
        r##"<rect width="7" height="7" fill="#fa0" fill-opacity="0.5"/><g clip-path="url(#c)">CONTENT</g>"##,
    ];
    for (n, group) in groups.into_iter().enumerate() {
        let svg = format!(
            r#"<svg xmlns="http://www.w3.org/2000/svg" width="60" height="45"><defs>{clip}</defs>{}</svg>"#,
            group.replace("CONTENT", content)
        );
        let tree = usvg::Tree::from_str(&svg, &usvg::Options::default(), &usvg::Resolvers::default()).unwrap();
        let ts = Transform::from_scale(1.7, 1.7);
        let (mut layered, mut in_place) = (Pixmap::new(102, 77).unwrap(), Pixmap::new(102, 77).unwrap());
        resvg::render(&tree, ts, &mut layered.as_mut());
        resvg::render_on_transparent(&tree, ts, &mut in_place.as_mut());
        assert!(layered.data() == in_place.data(), "case {n}: the pictures differ");
        assert!(layered.data().iter().any(|&b| b != 0), "case {n}: nothing drawn");
    }
}
