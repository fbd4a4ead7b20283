//! Whether a document is drawn in horizontal bands. Each band is drawn into a row window of the
//! whole picture (the whole picture's geometry, only the band's rows held), so its pixels are the
//! whole drawing's. A filter reads its whole region, so a filtered group is computed whole in
//! every band (the same layer as the whole drawing's, so the same pixels): a document is banded
//! only when its filters' regions are a small part of the page, and not when a filter sits in a
//! clip path, a mask, a pattern or a nested image, whose regions are not the page's.

/// The share of the page that filter regions may cover, all together, in a banded document.
const FILTERED_SHARE: f64 = 0.125;

pub fn exact(tree: &usvg::Tree) -> bool {
    let mut filtered = 0.0;
    let page = f64::from(tree.size().width()) * f64::from(tree.size().height());
    group_exact(tree.root(), Some(&mut filtered)) && filtered <= page * FILTERED_SHARE
}

/// `filtered`: the page's filter area so far, or None inside what is not drawn on the page itself.
fn group_exact(group: &usvg::Group, mut filtered: Option<&mut f64>) -> bool {
    if !group.filters().is_empty() {
        let Some(area) = filtered.as_deref_mut() else {
            return false;
        };
        let Some(region) = group.abs_layer_bounding_box() else {
            return false;
        };
        *area += f64::from(region.width()) * f64::from(region.height());
    }
    if let Some(clip) = group.clip_path() {
        if !clip_exact(clip) {
            return false;
        }
    }
    if let Some(mask) = group.mask() {
        if !mask_exact(mask) {
            return false;
        }
    }
    group.children().iter().all(|node| node_exact(node, filtered.as_deref_mut()))
}

fn clip_exact(clip: &usvg::ClipPath) -> bool {
    group_exact(clip.root(), None) && clip.clip_path().is_none_or(clip_exact)
}

fn mask_exact(mask: &usvg::Mask) -> bool {
    group_exact(mask.root(), None) && mask.mask().is_none_or(mask_exact)
}

fn paint_exact(paint: &usvg::Paint) -> bool {
    match paint {
        usvg::Paint::Pattern(pattern) => group_exact(pattern.root(), None),
        _ => true,
    }
}

fn node_exact(node: &usvg::Node, filtered: Option<&mut f64>) -> bool {
    match node {
        usvg::Node::Group(group) => group_exact(group, filtered),
        usvg::Node::Path(path) => {
            path.fill().is_none_or(|fill| paint_exact(fill.paint()))
                && path.stroke().is_none_or(|stroke| paint_exact(stroke.paint()))
        }
        usvg::Node::Image(image) => match image.kind() {
            usvg::ImageKind::SVG(tree) => group_exact(tree.root(), None),
            _ => true,
        },
        usvg::Node::Text(text) => group_exact(text.flattened(), filtered),
    }
}
