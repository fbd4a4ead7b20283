//! Whether a document drawn in horizontal bands, each into a pixmap of its own rows under a
//! translated transform, gives the same pixels as the document drawn whole. Not for what resvg
//! sizes or clips by the pixmap it draws into: filter regions are cut to a multiple of the
//! pixmap's size and computed over the whole region in every band.

pub fn exact(tree: &usvg::Tree) -> bool {
    group_exact(tree.root())
}

fn group_exact(group: &usvg::Group) -> bool {
    if !group.filters().is_empty() {
        return false;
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
    group.children().iter().all(node_exact)
}

fn clip_exact(clip: &usvg::ClipPath) -> bool {
    group_exact(clip.root()) && clip.clip_path().is_none_or(clip_exact)
}

fn mask_exact(mask: &usvg::Mask) -> bool {
    group_exact(mask.root()) && mask.mask().is_none_or(mask_exact)
}

fn paint_exact(paint: &usvg::Paint) -> bool {
    match paint {
        usvg::Paint::Pattern(pattern) => group_exact(pattern.root()),
        _ => true,
    }
}

fn node_exact(node: &usvg::Node) -> bool {
    match node {
        usvg::Node::Group(group) => group_exact(group),
        usvg::Node::Path(path) => {
            path.fill().is_none_or(|fill| paint_exact(fill.paint()))
                && path.stroke().is_none_or(|stroke| paint_exact(stroke.paint()))
        }
        usvg::Node::Image(image) => match image.kind() {
            usvg::ImageKind::SVG(tree) => exact(tree),
            _ => true,
        },
        usvg::Node::Text(text) => group_exact(text.flattened()),
    }
}
