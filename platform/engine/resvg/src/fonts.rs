//! The fonts every document sees: one database, built once by the worker's parent from the font
//! configuration's description of each face (its cache: no file is read), then shared read-only;
//! a file is mapped the first time text needs it. Faces are chosen as a browser on the
//! desktop chooses them: for each family of a list in order, the installed family of that name,
//! else the configuration's substitutes for it (its strong alias rules), and only then the next
//! family; generics as the configuration resolves them. Characters the chosen face lacks go to
//! the first face the configuration lists that has them, colour faces first for emoji. The
//! configuration is asked through a callback into the parent's fontconfig.

use std::collections::HashMap as StdHashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::ffi::{c_char, c_int, CStr, CString};
use std::sync::{Arc, Mutex, OnceLock};

use fontdb::{Database, Family, Query, Source, ID};
use usvg::{Font, FontData, FontFamily, FontKey, FontResolver, FontStretch, FontStyle};

/// Asks the font configuration for a face (see `GlyphoraFontFallback` in the C header): with
/// `codepoint` 0, what `family` stands for when it is not installed; otherwise the first face
/// that has the character, colour first when `flags` has `PREFER_COLOUR`. Writes the face's file
/// path (NUL-terminated, at most `capacity` bytes) and index; returns the path's length, 0 when
/// there is none.
pub type FallbackFn = unsafe extern "C" fn(
    family: *const c_char,
    codepoint: u32,
    weight: u16,
    style: u8,
    stretch: u8,
    flags: u32,
    path: *mut c_char,
    capacity: usize,
    index: *mut u32,
) -> usize;

/// FNV-1a: the maps here are built from the font configuration's names at start-up, one entry or
/// more per installed face, where SipHash's resistance to chosen keys buys nothing and costs a
/// millisecond in every start. (What a document's text asks is kept with SipHash.)
struct Fnv(u64);

impl Default for Fnv {
    fn default() -> Self {
        Self(0xcbf2_9ce4_8422_2325)
    }
}

impl Hasher for Fnv {
    fn finish(&self) -> u64 {
        self.0
    }

    fn write(&mut self, bytes: &[u8]) {
        for &byte in bytes {
            self.0 = (self.0 ^ u64::from(byte)).wrapping_mul(0x0100_0000_01b3);
        }
    }
}

type HashMap<K, V> = StdHashMap<K, V, BuildHasherDefault<Fnv>>;

/// Which generic family a configured face stands for.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Generic {
    Serif,
    SansSerif,
    Cursive,
    Fantasy,
    Monospace,
    /// The family of text that names none.
    Default,
}

impl Generic {
    pub fn from_code(code: u32) -> Option<Self> {
        Some(match code {
            0 => Self::Serif,
            1 => Self::SansSerif,
            2 => Self::Cursive,
            3 => Self::Fantasy,
            4 => Self::Monospace,
            5 => Self::Default,
            _ => return None,
        })
    }
}

/// Hands a font file to the process that maps it (see `GlyphoraFontOpener` in the C header): a
/// read-only descriptor of the file numbered `file` and its size, or -1. The parent opens it
/// itself; a worker, which may open nothing, asks its parent for it.
pub type OpenerFn = unsafe extern "C" fn(file: u32, size: *mut u64) -> c_int;

/// A font file's bytes, mapped the first time text needs them. Nothing is read at set-up: the
/// faces are known from the font configuration's cache, so start-up does not grow with the fonts
/// installed, and a worker maps only the files its document's text uses.
struct LazyFile {
    file: u32,
    map: OnceLock<Option<memmap2::Mmap>>,
}

impl LazyFile {
    fn map(&self) -> Option<memmap2::Mmap> {
        let opener = *OPENER.get()?;
        let mut size = 0u64;
        // Safety: the opener writes one size and returns a descriptor it hands over, or -1.
        let fd = unsafe { opener(self.file, &mut size) };
        if fd < 0 {
            return None;
        }
        // Safety: the descriptor is ours from here on; the mapping outlives it.
        let file = unsafe { <std::fs::File as std::os::fd::FromRawFd>::from_raw_fd(fd) };
        let len = usize::try_from(size).ok().filter(|&len| len > 0)?;
        // Safety: font files are not expected to change while mapped; a file truncated under us
        // would fault the worker, which is a process of its own and only loses its image.
        unsafe { memmap2::MmapOptions::new().len(len).map(&file) }.ok()
    }
}

impl AsRef<[u8]> for LazyFile {
    fn as_ref(&self) -> &[u8] {
        self.map.get_or_init(|| self.map()).as_deref().unwrap_or(&[])
    }
}

static OPENER: OnceLock<OpenerFn> = OnceLock::new();

/// What the parent gathers before the first document.
pub struct FontSetup {
    db: Database,
    by_file: HashMap<(String, u32), ID>,
    files: HashMap<u32, Arc<LazyFile>>,
    default_family: Option<String>,
    fallback: Option<FallbackFn>,
}

impl FontSetup {
    fn new() -> Self {
        Self {
            db: Database::new(),
            by_file: HashMap::default(),
            files: HashMap::default(),
            default_family: None,
            fallback: None,
        }
    }
}

/// The frozen set every document uses.
pub struct Fonts {
    db: Database,
    ids: Vec<ID>,
    keys: HashMap<ID, FontKey>,
    by_file: HashMap<(String, u32), ID>,
    // Lower-case family name to the name as stored: family names match without regard to case.
    families: HashMap<String, String>,
    pub default_family: String,
    fallback: Option<FallbackFn>,
}

static SETUP: Mutex<Option<FontSetup>> = Mutex::new(None);
static FROZEN: OnceLock<Arc<Fonts>> = OnceLock::new();

fn with_setup<T>(f: impl FnOnce(&mut FontSetup) -> T) -> Option<T> {
    if FROZEN.get().is_some() {
        return None; // documents already use the set
    }
    let mut guard = SETUP.lock().unwrap_or_else(|e| e.into_inner());
    let setup = guard.get_or_insert_with(FontSetup::new);
    Some(f(setup))
}

/// A face as the font configuration describes it, in file number `file` at `path`.
pub struct FaceDescription<'a> {
    pub path: &'a str,
    pub file: u32,
    pub index: u32,
    pub families: Vec<String>,
    pub post_script_name: String,
    pub weight: u16,
    pub style: u8,
    pub stretch: u8,
    pub monospaced: bool,
}

/// Adds a face without reading its file; false when it names no family or the set is frozen.
pub fn add_face(face: FaceDescription) -> bool {
    if face.families.is_empty() {
        return false;
    }
    with_setup(|setup| {
        let file = setup
            .files
            .entry(face.file)
            .or_insert_with(|| Arc::new(LazyFile { file: face.file, map: OnceLock::new() }))
            .clone();
        let style = match face.style {
            1 => fontdb::Style::Italic,
            2 => fontdb::Style::Oblique,
            _ => fontdb::Style::Normal,
        };
        let stretch = match face.stretch {
            1 => fontdb::Stretch::UltraCondensed,
            2 => fontdb::Stretch::ExtraCondensed,
            3 => fontdb::Stretch::Condensed,
            4 => fontdb::Stretch::SemiCondensed,
            6 => fontdb::Stretch::SemiExpanded,
            7 => fontdb::Stretch::Expanded,
            8 => fontdb::Stretch::ExtraExpanded,
            9 => fontdb::Stretch::UltraExpanded,
            _ => fontdb::Stretch::Normal,
        };
        let info = fontdb::FaceInfo {
            id: ID::dummy(),
            source: Source::Binary(file),
            index: face.index,
            families: face.families.into_iter().map(|name| (name, fontdb::Language::English_UnitedStates)).collect(),
            post_script_name: face.post_script_name,
            style,
            weight: fontdb::Weight(face.weight),
            stretch,
            monospaced: face.monospaced,
        };
        let id = setup.db.push_face_info(info);
        setup.by_file.insert((face.path.to_owned(), face.index), id);
        true
    })
    .unwrap_or(false)
}

/// Sets how font files are had; once.
pub fn set_opener(opener: OpenerFn) -> bool {
    OPENER.set(opener).is_ok()
}

fn family_of(db: &Database, id: ID) -> Option<String> {
    let face = db.face(id)?;
    face.families
        .iter()
        .find(|f| f.1 == fontdb::Language::English_UnitedStates)
        .or_else(|| face.families.first())
        .map(|f| f.0.clone())
}

/// Whether the face's glyphs for Latin letters are letters, as far as its glyph names tell: a
/// dingbat face may map the letters' codes to pictures (glyphs named a1, a60, ...), and would draw
/// text as a row of symbols. A face without glyph names is taken at its word.
fn draws_latin(path: &str, index: u32) -> bool {
    use skrifa::MetadataProvider;
    let Ok(file) = std::fs::File::open(path) else { return true };
    // Safety: mapped for this look only; the parent has not forked yet.
    let Ok(map) = (unsafe { memmap2::Mmap::map(&file) }) else { return true };
    let Ok(font) = skrifa::FontRef::from_index(&map, index) else { return true };
    let names = skrifa::GlyphNames::new(&font);
    if names.source() == skrifa::GlyphNameSource::Synthesized {
        return true;
    }
    let charmap = font.charmap();
    ['a', 'e', 'o'].into_iter().all(|c| match charmap.map(c).and_then(|glyph| names.get(glyph)) {
        Some(name) => {
            let name = name.as_str();
            let plain = c.to_string();
            name == plain || name.starts_with(&format!("{plain}.")) || name == format!("uni{:04X}", c as u32)
        }
        None => true,
    })
}

/// Names the family a generic stands for by the face the configuration picked for it; refused
/// (false) for a face that is not known or whose letters are not letters.
pub fn set_generic(generic: Generic, path: &str, index: u32) -> bool {
    if !draws_latin(path, index) {
        return false;
    }
    with_setup(|setup| {
        let Some(&id) = setup.by_file.get(&(path.to_owned(), index)) else {
            return false;
        };
        let Some(family) = family_of(&setup.db, id) else {
            return false;
        };
        match generic {
            Generic::Serif => setup.db.set_serif_family(family),
            Generic::SansSerif => setup.db.set_sans_serif_family(family),
            Generic::Cursive => setup.db.set_cursive_family(family),
            Generic::Fantasy => setup.db.set_fantasy_family(family),
            Generic::Monospace => setup.db.set_monospace_family(family),
            Generic::Default => setup.default_family = Some(family),
        }
        true
    })
    .unwrap_or(false)
}

pub fn set_fallback(fallback: Option<FallbackFn>) -> bool {
    with_setup(|setup| setup.fallback = fallback).is_some()
}

/// The set documents use; the first call ends the set-up.
pub fn fonts() -> Arc<Fonts> {
    FROZEN
        .get_or_init(|| {
            let setup = SETUP.lock().unwrap_or_else(|e| e.into_inner()).take();
            let setup = setup.unwrap_or_else(FontSetup::new);
            let ids: Vec<ID> = setup.db.faces().map(|face| face.id).collect();
            let keys = ids.iter().enumerate().map(|(i, id)| (*id, FontKey(i as u64))).collect();
            let mut families = HashMap::default();
            for face in setup.db.faces() {
                for (name, _) in &face.families {
                    families.entry(name.to_lowercase()).or_insert_with(|| name.clone());
                }
            }
            let default_family = setup
                .default_family
                .clone()
                .unwrap_or_else(|| setup.db.family_name(&Family::Serif).to_owned());
            Arc::new(Fonts {
                db: setup.db,
                ids,
                keys,
                by_file: setup.by_file,
                families,
                default_family,
                fallback: setup.fallback,
            })
        })
        .clone()
}

fn weight_style_stretch(font: &Font) -> (fontdb::Weight, fontdb::Style, fontdb::Stretch) {
    let style = match font.style() {
        FontStyle::Normal => fontdb::Style::Normal,
        FontStyle::Italic => fontdb::Style::Italic,
        FontStyle::Oblique => fontdb::Style::Oblique,
    };
    let stretch = match font.stretch() {
        FontStretch::UltraCondensed => fontdb::Stretch::UltraCondensed,
        FontStretch::ExtraCondensed => fontdb::Stretch::ExtraCondensed,
        FontStretch::Condensed => fontdb::Stretch::Condensed,
        FontStretch::SemiCondensed => fontdb::Stretch::SemiCondensed,
        FontStretch::Normal => fontdb::Stretch::Normal,
        FontStretch::SemiExpanded => fontdb::Stretch::SemiExpanded,
        FontStretch::Expanded => fontdb::Stretch::Expanded,
        FontStretch::ExtraExpanded => fontdb::Stretch::ExtraExpanded,
        FontStretch::UltraExpanded => fontdb::Stretch::UltraExpanded,
    };
    (fontdb::Weight(font.weight()), style, stretch)
}

/// Emoji presentation: drawn from a colour face where one has the character.
const PREFER_COLOUR: u32 = 1;
/// Only a colour face will do.
const ONLY_COLOUR: u32 = 2;

/// Whether a character the chosen face lacks starts (or belongs to) an emoji presentation
/// sequence: emoji shown as pictures by default, regional-indicator flags, skin-tone modifiers,
/// the emoji variation selector, the keycap mark, the zero-width joiner and tag characters.
fn emoji_presentation(c: char) -> bool {
    const RANGES: &[(u32, u32)] = &[
        (0x1F000, 0x1FAFF),
        (0x231A, 0x231B),
        (0x23E9, 0x23EC),
        (0x23F0, 0x23F0),
        (0x23F3, 0x23F3),
        (0x25FD, 0x25FE),
        (0x2614, 0x2615),
        (0x2648, 0x2653),
        (0x267F, 0x267F),
        (0x2693, 0x2693),
        (0x26A1, 0x26A1),
        (0x26AA, 0x26AB),
        (0x26BD, 0x26BE),
        (0x26C4, 0x26C5),
        (0x26CE, 0x26CE),
        (0x26D4, 0x26D4),
        (0x26EA, 0x26EA),
        (0x26F2, 0x26F3),
        (0x26F5, 0x26F5),
        (0x26FA, 0x26FA),
        (0x26FD, 0x26FD),
        (0x2705, 0x2705),
        (0x270A, 0x270B),
        (0x2728, 0x2728),
        (0x274C, 0x274C),
        (0x274E, 0x274E),
        (0x2753, 0x2755),
        (0x2757, 0x2757),
        (0x2795, 0x2797),
        (0x27B0, 0x27B0),
        (0x27BF, 0x27BF),
        (0x2B1B, 0x2B1C),
        (0x2B50, 0x2B50),
        (0x2B55, 0x2B55),
        (0x200D, 0x200D),
        (0x20E3, 0x20E3),
        (0xFE0F, 0xFE0F),
        (0xE0020, 0xE007F),
    ];
    let c = c as u32;
    RANGES.iter().any(|&(first, last)| (first..=last).contains(&c))
}

#[derive(Hash, PartialEq, Eq)]
struct FallbackKey {
    family: Option<String>,
    codepoint: u32,
    flags: u32,
    weight: u16,
    style: u8,
    stretch: u8,
}

/// Chooses faces for one document's text.
pub struct Resolver {
    fonts: Arc<Fonts>,
    asked: Mutex<StdHashMap<FallbackKey, Option<FontKey>>>,
}

impl Resolver {
    pub fn new(fonts: Arc<Fonts>) -> Self {
        Self { fonts, asked: Mutex::new(StdHashMap::new()) }
    }

    fn key(&self, id: ID) -> Option<FontKey> {
        self.fonts.keys.get(&id).copied()
    }

    fn query(&self, family: Family, font: &Font) -> Option<FontKey> {
        let (weight, style, stretch) = weight_style_stretch(font);
        let name;
        let family = match family {
            Family::Name(wanted) => {
                name = self.fonts.families.get(&wanted.to_lowercase())?.clone();
                Family::Name(&name)
            }
            generic => generic,
        };
        let id = self.fonts.db.query(&Query { families: &[family], weight, stretch, style })?;
        self.key(id)
    }

    /// What the configuration picks; asked once per document for each distinct question.
    fn configured(&self, family: Option<&str>, codepoint: u32, flags: u32, font: &Font) -> Option<FontKey> {
        let fallback = self.fonts.fallback?;
        let (weight, style, stretch) = weight_style_stretch(font);
        let question = FallbackKey {
            family: family.map(str::to_owned),
            codepoint,
            flags,
            weight: weight.0,
            style: style as u8,
            stretch: stretch.to_number() as u8,
        };
        let mut asked = self.asked.lock().unwrap_or_else(|e| e.into_inner());
        if let Some(answer) = asked.get(&question) {
            return *answer;
        }
        let family_c = family.and_then(|f| CString::new(f).ok());
        let mut path = vec![0 as c_char; 4096];
        let mut index = 0u32;
        // Safety: the callback writes at most `path.len()` bytes and one index.
        let length = unsafe {
            fallback(
                family_c.as_ref().map_or(std::ptr::null(), |f| f.as_ptr()),
                codepoint,
                question.weight,
                question.style,
                question.stretch,
                flags,
                path.as_mut_ptr(),
                path.len(),
                &mut index,
            )
        };
        let answer = if length == 0 || length >= path.len() {
            None
        } else {
            // Safety: the callback NUL-terminated what it wrote.
            let path = unsafe { CStr::from_ptr(path.as_ptr()) }.to_string_lossy().into_owned();
            // Named instances of a variable font carry the instance in the upper bits.
            self.fonts.by_file.get(&(path, index & 0xffff)).and_then(|&id| self.key(id))
        };
        asked.insert(question, answer);
        answer
    }
}

impl FontResolver for Resolver {
    fn select_font(&self, font: &Font) -> Option<FontKey> {
        // Each family in order: installed, else the configuration's substitutes for that name;
        // only then the next one. A generic is what the configuration resolved it to.
        for family in font.families() {
            let found = match family {
                FontFamily::Serif => self.query(Family::Serif, font),
                FontFamily::SansSerif => self.query(Family::SansSerif, font),
                FontFamily::Cursive => self.query(Family::Cursive, font),
                FontFamily::Fantasy => self.query(Family::Fantasy, font),
                FontFamily::Monospace => self.query(Family::Monospace, font),
                FontFamily::Named(name) => {
                    self.query(Family::Name(name), font).or_else(|| self.configured(Some(name), 0, 0, font))
                }
            };
            if found.is_some() {
                return found;
            }
        }
        self.query(Family::Name(&self.fonts.default_family), font)
    }

    fn select_fallback(&self, c: char, font: &Font, used: &[FontKey]) -> Option<FontKey> {
        let base = used.first().and_then(|key| self.fonts.ids.get(usize::try_from(key.0).ok()?)).copied();
        let family = base.and_then(|id| family_of(&self.fonts.db, id));
        let flags = if emoji_presentation(c) { PREFER_COLOUR } else { 0 };
        let key = self.configured(family.as_deref(), c as u32, flags, font)?;
        (!used.contains(&key)).then_some(key)
    }

    fn select_emoji(&self, c: char, font: &Font, used: &[FontKey]) -> Option<FontKey> {
        let base = used.first().and_then(|key| self.fonts.ids.get(usize::try_from(key.0).ok()?)).copied();
        let family = base.and_then(|id| family_of(&self.fonts.db, id));
        self.configured(family.as_deref(), c as u32, PREFER_COLOUR | ONLY_COLOUR, font)
    }

    fn load(&self, key: FontKey) -> Option<FontData> {
        let id = *self.fonts.ids.get(usize::try_from(key.0).ok()?)?;
        match self.fonts.db.face_source(id)? {
            (Source::Binary(data), index) => Some(FontData { data, index }),
            #[allow(unreachable_patterns)]
            _ => None,
        }
    }
}
