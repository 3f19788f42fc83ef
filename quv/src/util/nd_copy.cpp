/*
 * Copies an n-dimensional strided region of elements from one byte buffer to another, choosing the
 * copy routine once from the element dtype when an NdCopier is built. Dtypes whose size and
 * alignment match one of the word shapes copy through scalar_fn, which walks both operands with
 * NdIterUnordered and, for each run, calls an inner loop picked by contiguity, alignment and run
 * length. Other dtypes go through new_slow. A struct of naturally laid-out scalar fields that tile
 * the record without padding is copied one field at a time; anything else is copied byte-wise,
 * itemsize bytes per element. The destination is always walk operand 0 and the source operand 1,
 * and the run adapters swap them back into the loops' source-first order.
 */
#include "util/nd_copy.h"

#include <array>
#include <cstring>
#include <memory>

#include "util/nd_iter_unordered.h"

namespace quv {

namespace {

// Called per run: source run start, destination run start, run length in
// elements, source and destination byte strides within the run.
using InnerLoopFn = void (*)(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride,
                             std::size_t dst_stride);

// Offsets and strides are words that wrap; as a signed difference they
// address elements before the base too.
inline std::ptrdiff_t signed_word(std::size_t v) noexcept { return static_cast<std::ptrdiff_t>(v); }

// Moves one element through a W temporary; the aligned form lets the compiler assume both
// addresses are multiples of alignof(W).
template <class W, bool Aligned>
inline void move_word(const uint8_t* src, uint8_t* dst) noexcept {
    W w;
    if constexpr (Aligned) {
        std::memcpy(&w, std::assume_aligned<alignof(W)>(src), sizeof(W));
        std::memcpy(std::assume_aligned<alignof(W)>(dst), &w, sizeof(W));
    } else {
        std::memcpy(&w, src, sizeof(W));
        std::memcpy(dst, &w, sizeof(W));
    }
}

// Contiguous sides ignore the passed stride and step by sizeof(W); when both sides are contiguous,
// the whole run is one memcpy of len elements.
template <class W, bool Aligned, bool SrcContiguous, bool DstContiguous>
void inner_loop(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride, std::size_t dst_stride) {
    if constexpr (SrcContiguous && DstContiguous) {
        std::memcpy(dst, src, len * sizeof(W));
    } else {
        const std::ptrdiff_t ss = SrcContiguous ? std::ptrdiff_t{sizeof(W)} : signed_word(src_stride);
        const std::ptrdiff_t ds = DstContiguous ? std::ptrdiff_t{sizeof(W)} : signed_word(dst_stride);
        for (std::size_t i = 0; i < len; ++i) {
            move_word<W, Aligned>(src, dst);
            // No step past the last element: with a negative stride it could
            // leave the buffer.
            if (i + 1 < len) {
                src += ss;
                dst += ds;
            }
        }
    }
}

// A run of exactly N elements on contiguous sides: one fixed-size move.
template <class W, std::size_t N, bool Aligned>
void inner_loop_contiguous_const_len(const uint8_t* src, uint8_t* dst, std::size_t, std::size_t, std::size_t) {
    if constexpr (Aligned) {
        std::memcpy(std::assume_aligned<alignof(W)>(dst), std::assume_aligned<alignof(W)>(src), N * sizeof(W));
    } else {
        std::memcpy(dst, src, N * sizeof(W));
    }
}

// Used for dtypes with no word shape: each element is itemsize raw bytes, and strides are applied
// as signed byte offsets.
template <bool BothContiguous>
void inner_loop_untyped(const uint8_t* src, uint8_t* dst, std::size_t len, std::size_t src_stride,
                        std::size_t dst_stride, std::size_t itemsize) {
    if constexpr (BothContiguous) {
        std::memcpy(dst, src, len * itemsize);
    } else {
        for (std::size_t i = 0; i < len; ++i) {
            std::memcpy(dst, src, itemsize);
            if (i + 1 < len) {
                src += signed_word(src_stride);
                dst += signed_word(dst_stride);
            }
        }
    }
}

// The fixed-length forms ignore len, so they are only chosen for run_len, the innermost extent of
// the walk, which every run is expected to have. A constant size lets memcpy expand inline; other
// lengths use the general loop.
template <class W, bool Aligned>
InnerLoopFn choose_inner_loop(bool src_contiguous, bool dst_contiguous, std::size_t run_len) {
    if (src_contiguous && dst_contiguous) {
        switch (run_len) {
            case 1: return inner_loop_contiguous_const_len<W, 1, Aligned>;
            case 2: return inner_loop_contiguous_const_len<W, 2, Aligned>;
            case 4: return inner_loop_contiguous_const_len<W, 4, Aligned>;
            case 8: return inner_loop_contiguous_const_len<W, 8, Aligned>;
            case 16: return inner_loop_contiguous_const_len<W, 16, Aligned>;
            case 32: return inner_loop_contiguous_const_len<W, 32, Aligned>;
            case 64: return inner_loop_contiguous_const_len<W, 64, Aligned>;
            default: return inner_loop<W, Aligned, true, true>;
        }
    }
    // The arguments are source-first, so scalar_fn passes contiguous[1] (source) before
    // contiguous[0] (destination).
    if (src_contiguous) return inner_loop<W, Aligned, true, false>;
    if (dst_contiguous) return inner_loop<W, Aligned, false, true>;
    return inner_loop<W, Aligned, false, false>;
}

// Walk operand 0 is the destination, operand 1 the source: the
// destination's strides decide the order of dimensions first.
struct TypedRun {
    const uint8_t* src;
    uint8_t* dst;
    InnerLoopFn loop;
    void operator()(const std::array<std::size_t, 2>& off, std::size_t len,
                    const std::array<std::size_t, 2>& st) const {
        // Operand offsets are unsigned words; signed_word makes a negative offset address bytes
        // before the base.
        loop(src + signed_word(off[1]), dst + signed_word(off[0]), len, st[1], st[0]);
    }
};

struct UntypedRun {
    const uint8_t* src;
    uint8_t* dst;
    std::size_t itemsize;
    void (*loop)(const uint8_t*, uint8_t*, std::size_t, std::size_t, std::size_t, std::size_t);
    void operator()(const std::array<std::size_t, 2>& off, std::size_t len,
                    const std::array<std::size_t, 2>& st) const {
        loop(src + signed_word(off[1]), dst + signed_word(off[0]), len, st[1], st[0], itemsize);
    }
};

// True only for a plain scalar kind with no subarray shape whose itemsize and alignment are that
// kind's own. These are the only leaves collect_struct_fields accepts.
bool is_scalar_with_natural_layout(const Dtype& dtype) {
    const auto kind = dtype.scalar_kind();
    return kind && dtype.shape().empty() && dtype.itemsize() == scalar_kind_size(*kind) &&
           dtype.alignment().value() == scalar_kind_alignment(*kind);
}

}  // namespace

// The trailing Dtype is unused here because W alone fixes the element's size and alignment.
template <class W>
void NdCopier::scalar_fn(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                         std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                         const Dtype&) {
    constexpr NdLayout layout{sizeof(W), alignof(W)};
    // Listing the destination first lets its strides decide the walk order, so writes run in the
    // destination's memory order.
    const auto it = NdIterUnordered<2>::new_with(shape, {dst_strides, src_strides}, {layout, layout}, {true, true});
    // The iterator's flags cover the strides; for words wider than a byte, both base addresses
    // must also be multiples of alignof(W) before aligned moves are used.
    bool aligned = it.aligned[0] && it.aligned[1];
    if constexpr (sizeof(W) > 1) {
        aligned = aligned && reinterpret_cast<std::uintptr_t>(src.data()) % alignof(W) == 0 &&
                  reinterpret_cast<std::uintptr_t>(dst.data()) % alignof(W) == 0;
    }
    const std::size_t run_len = it.shape.back();
    const InnerLoopFn loop = aligned ? choose_inner_loop<W, true>(it.contiguous[1], it.contiguous[0], run_len)
                                     : choose_inner_loop<W, false>(it.contiguous[1], it.contiguous[0], run_len);
    it.walk_inlined(TypedRun{src.data(), dst.data(), loop});
}

template void NdCopier::scalar_fn<uint8_t>(std::span<const uint8_t>, std::span<uint8_t>, std::span<const std::size_t>,
                                           std::span<const std::size_t>, std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint16_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint32_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<CopyWordU32x2>(std::span<const uint8_t>, std::span<uint8_t>,
                                                 std::span<const std::size_t>, std::span<const std::size_t>,
                                                 std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<uint64_t>(std::span<const uint8_t>, std::span<uint8_t>,
                                            std::span<const std::size_t>, std::span<const std::size_t>,
                                            std::span<const std::size_t>, const Dtype&);
template void NdCopier::scalar_fn<CopyWordU64x2>(std::span<const uint8_t>, std::span<uint8_t>,
                                                 std::span<const std::size_t>, std::span<const std::size_t>,
                                                 std::span<const std::size_t>, const Dtype&);

// Fallback for records with no word shape or with padding. The layout's alignment of 1 means the
// iterator makes no alignment assumption.
void NdCopier::copy_untyped(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                            std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                            const Dtype& dtype) {
    const NdLayout layout{dtype.itemsize(), 1};
    const auto it = NdIterUnordered<2>::new_with(shape, {dst_strides, src_strides}, {layout, layout}, {true, true});
    const bool both = it.contiguous[0] && it.contiguous[1];
    it.walk_inlined(UntypedRun{src.data(), dst.data(), dtype.itemsize(),
                               both ? inner_loop_untyped<true> : inner_loop_untyped<false>});
}

// Every field uses the record's strides, since a field sits at a fixed offset inside each record.
// Shifting both bases by the field offset is enough.
void NdCopier::copy_struct(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                           std::span<const std::size_t> src_strides, std::span<const std::size_t> dst_strides,
                           const Dtype&) const {
    for (std::size_t i = 0; i < field_fns_.size(); ++i) {
        const std::size_t off = field_offsets_[i];
        // The size is clamped to zero when the offset passes the end, so the subtraction cannot
        // wrap.
        const std::span<const uint8_t> field_src(src.data() + off, src.size() > off ? src.size() - off : 0);
        const std::span<uint8_t> field_dst(dst.data() + off, dst.size() > off ? dst.size() - off : 0);
        field_fns_[i](field_src, field_dst, shape, src_strides, dst_strides, *field_dtypes_[i]);
    }
}

// A negative stride becomes a large word when cast. signed_word turns it back when offsets are
// added, so the walk still reaches bytes before the base.
void NdCopier::copy(std::span<const uint8_t> src, std::span<uint8_t> dst, std::span<const std::size_t> shape,
                    std::span<const int64_t> src_strides, std::span<const int64_t> dst_strides,
                    const Dtype& dtype) const {
    // `Strides` holds at most NDIM_MAX entries, so the words fit inline.
    WordVec ss, ds;
    for (int64_t s : src_strides) ss.push_back(static_cast<std::size_t>(s));
    for (int64_t s : dst_strides) ds.push_back(static_cast<std::size_t>(s));
    copy(src, dst, shape, ss.span(), ds.span(), dtype);
}

// Maps (itemsize, alignment) to a word type. An 8-byte element aligned to 4 moves as two 32-bit
// words, and a 16-byte element aligned to 8 as two 64-bit words. Any other pair, for example
// itemsize 8 with alignment 2, gives nullptr and sends the caller to new_slow.
NdCopyFn NdCopier::typed_copy_fn(uint16_t itemsize, uint16_t alignment) noexcept {
    switch (itemsize) {
        case 1: return alignment == 1 ? scalar_fn<uint8_t> : nullptr;
        case 2: return alignment == 2 ? scalar_fn<uint16_t> : nullptr;
        case 4: return alignment == 4 ? scalar_fn<uint32_t> : nullptr;
        case 8:
            if (alignment == 4) return scalar_fn<CopyWordU32x2>;
            if (alignment == 8) return scalar_fn<uint64_t>;
            return nullptr;
        case 16: return alignment == 8 ? scalar_fn<CopyWordU64x2> : nullptr;
        default: return nullptr;
    }
}

// A matching word shape makes a single-function copier; otherwise the whole object is replaced by
// the struct-wise or untyped copier that new_slow builds.
NdCopier::NdCopier(const Dtype& dtype) {
    if (NdCopyFn fn = typed_copy_fn(dtype.itemsize(), dtype.alignment().value())) {
        single_ = fn;
        return;
    }
    *this = new_slow(dtype);
}

// Flattens nested structs into scalar leaves, adding up offsets. For example, a field at offset 4
// inside a struct at offset 8 is recorded at 12. A struct with a subarray shape, a leaf without
// natural layout, or more than MAX_FIELDS leaves makes it return false.
bool NdCopier::collect_struct_fields(uint16_t base, const Dtype& dtype) {
    if (dtype.is_struct()) {
        if (!dtype.shape().empty()) return false;
        for (const DtypeField& field : dtype.fields()) {
            if (!collect_struct_fields(static_cast<uint16_t>(base + field.offset), field.dtype)) return false;
        }
        return true;
    }
    if (!is_scalar_with_natural_layout(dtype)) return false;
    if (field_fns_.size() == MAX_FIELDS) return false;
    field_fns_.push_back(typed_copy_fn(dtype.itemsize(), dtype.alignment().value()));
    field_dtypes_.push_back(&dtype);
    field_offsets_.push_back(base);
    return true;
}

// The tag is set on the struct-wise copier only. On fallback, a fresh default NdCopier carries
// copy_untyped, so partly collected fields are discarded.
NdCopier NdCopier::new_slow(const Dtype& dtype) {
    NdCopier out;
    out.tag_ = Tag::Struct;
    bool field_wise = out.collect_struct_fields(0, dtype);
    if (field_wise) {
        // Field passes write only the fields' bytes. Where they leave gaps
        // (padding), those destination bytes would keep whatever an earlier
        // use of the buffer left there, making outputs (and compressed blocks
        // and files) depend on history. Such records are copied whole.
        uint32_t end = 0;
        for (std::size_t i = 0; i < out.field_fns_.size() && field_wise; ++i) {
            // Leaves must follow one another with no gap, in the order collected. For {int32 at 0,
            // int64 at 8} in a 16-byte record, the second offset is 8 while end is 4, so the
            // record is copied whole.
            field_wise = out.field_offsets_[i] == end;
            end += out.field_dtypes_[i]->itemsize();
        }
        // The fields must also fill the record to its last byte, which rejects trailing padding.
        field_wise = field_wise && end == dtype.itemsize();
    }
    if (field_wise) return out;
    NdCopier untyped;
    untyped.single_ = copy_untyped;
    return untyped;
}

}  // namespace quv
