#!/usr/bin/env python3
"""Re-location against ground truth on real builds.

Anchors a seeded sample of functions (four size quartiles of the .pdata
extents) on a source build with `analyze anchor --kind instruction`,
re-locates each with `analyze retarget` on a target build, and compares the
answer with the truth: the PE export table (same export name = same
function) or, with --go, the function names of a Go pclntab. Prints the
outcome counts: correct, correct but unverified, WRONG (a complete answer
naming another function), wrong but unverified, not found, refused.

  tools/relocation-truth/measure.py --kelbrin build/kelbrin \
      --source old/node.exe --target new/node.exe --count 160
  --near-with BINARY  also report, per function, the nearest competitor
                      distance BINARY finds on the source and the target
"""
import argparse, collections, json, os, random, re, struct, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

def pe_info(data):
    pe=struct.unpack_from('<I',data,0x3c)[0]
    nsec=struct.unpack_from('<H',data,pe+6)[0]; optsz=struct.unpack_from('<H',data,pe+20)[0]
    opt=pe+24; base=struct.unpack_from('<Q',data,opt+24)[0]
    secs=[]
    for i in range(nsec):
        o=opt+optsz+40*i
        name=data[o:o+8].rstrip(b'\0').decode()
        vsz,va,rsz,rptr=struct.unpack_from('<IIII',data,o+8)
        secs.append((name,va,vsz,rptr,rsz))
    return base,secs
def go_funcs(path):
    """Function name -> entry RVAs from a Go 1.20+ pclntab (magic f1 ff ff ff)."""
    data=open(path,'rb').read()
    base,secs=pe_info(data)
    i=data.find(b'\xf1\xff\xff\xff\x00\x00\x01\x08')
    assert i>0
    nfunc,nfiles,text,fnoff,cuoff,ftoff,pcoff,pclnoff=struct.unpack_from('<8Q',data,i+8)
    out={}
    ft=i+pclnoff
    for k in range(nfunc):
        entry,foff=struct.unpack_from('<II',data,ft+8*k)
        nameoff=struct.unpack_from('<i',data,ft+foff+4)[0]
        s=i+fnoff+nameoff; e=data.index(b'\0',s)
        name=data[s:e].decode('utf-8','replace')
        rva=text+entry-base
        out.setdefault(name,[]).append(rva)
    return out
def rva_to_off(secs,rva):
    for name,va,vsz,rptr,rsz in secs:
        if va<=rva<va+max(vsz,rsz): return rptr+rva-va
    return None
def pe_exports(path):
    """Export name -> RVAs from the export directory."""
    data=open(path,'rb').read()
    base,secs=pe_info(data)
    pe=struct.unpack_from('<I',data,0x3c)[0]
    opt=pe+24
    dd=opt+112
    erva,esz=struct.unpack_from('<II',data,dd)
    o=rva_to_off(secs,erva)
    nfun,nnames,afun,anames,aord=struct.unpack_from('<IIIII',data,o+20)
    fo=rva_to_off(secs,afun); no=rva_to_off(secs,anames); oo=rva_to_off(secs,aord)
    out={}
    for k in range(nnames):
        nr=struct.unpack_from('<I',data,no+4*k)[0]; ordi=struct.unpack_from('<H',data,oo+2*k)[0]
        rva=struct.unpack_from('<I',data,fo+4*ordi)[0]
        s=rva_to_off(secs,nr); e=data.index(b'\0',s)
        out.setdefault(data[s:e].decode('latin1'),[]).append(rva)
    return out
def pdata(path):
    """Function begin -> end from the exception table (.pdata)."""
    data=open(path,'rb').read()
    base,secs=pe_info(data)
    pe=struct.unpack_from('<I',data,0x3c)[0]
    opt=pe+24; dd=opt+112
    prva,psz=struct.unpack_from('<II',data,dd+8*3)
    o=rva_to_off(secs,prva)
    res={}
    for k in range(psz//12):
        b,e,u=struct.unpack_from('<III',data,o+12*k)
        if b: res[b]=e
    return res

def truth(path, go):
    if go:
        names = go_funcs(path)
        norm = collections.defaultdict(list)
        for n, v in names.items():
            for r in v: norm[n.replace('/fips140/', '/')].append(r)
        return norm
    return pe_exports(path)

def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    try:
        return json.loads(p.stdout)
    except Exception:
        return {'error': {'code': 'NO_JSON', 'message': p.stderr[-300:]}}

def one(args, name, src_rva, dst_rva, work):
    m = os.path.join(work, f'm{src_rva:x}.json')
    a = run([args.kelbrin, 'analyze', 'anchor', '--exe', args.source, '--build', 'p@1', '--product', 'p',
             '--rva', hex(src_rva), '--kind', 'instruction', '--instructions', str(args.instructions),
             '--id', 'f', '--out', m, '--json'])
    if not os.path.exists(m):
        err = a.get('error') or {}
        code = err.get('code', 'NO_METHOD')
        det = err.get('details') or {}
        why = sorted({i.get('code') for i in (det.get('issues') or []) if isinstance(det, dict)})
        return name, 'anchor-refused:' + code + ('(' + ','.join(why) + ')' if why else ''), None
    near = ''
    if args.near_with:
        for side, exe, b in (('s', args.source, 'p@1'), ('t', args.target, 'p@2')):
            q = run([args.near_with, 'analyze', 'resolve', '--method', m, '--exe', exe, '--build', b, '--product', 'p', '--json'])
            d = [int(x) for i in q.get('issues', []) if i.get('code') == 'MATCH_MARGIN_INSUFFICIENT'
                 for x in re.findall(r'nearest differs in (\d+)', i.get('reason', ''))]
            near += f'{side}{d[0] if d else "-"}'
    r = run([args.kelbrin, 'analyze', 'retarget', '--method', m, '--target-exe', args.target,
             '--target-build', 'p@2', '--product', 'p', '--json'])
    res = r.get('resolution', r)
    if 'error' in r and 'resolution' not in r:
        return name, 'retarget-failed:' + r['error'].get('code', '?'), None
    val = res.get('value')
    if not val and len(res.get('values') or []) == 1:
        val = res['values'][0]
    if not val:
        codes = sorted({i.get('code') for i in res.get('issues', [])})
        return name, 'not-found:' + ','.join(codes) + ((' near=' + near) if near else ''), None
    got = int(val['value'], 16)
    ok = got == dst_rva
    complete = res.get('complete')
    codes = ','.join(sorted({i.get('code') for i in res.get('issues', [])}))
    tag = (' near=' + near) if near else ''
    if ok:
        return name, ('correct' if complete else 'correct-unverified:' + codes) + tag, got
    return name, ('WRONG' if complete else 'wrong-unverified:' + codes) + tag, got

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--kelbrin', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--target', required=True)
    ap.add_argument('--go', action='store_true')
    ap.add_argument('--count', type=int, default=160)
    ap.add_argument('--seed', type=int, default=59)
    ap.add_argument('--instructions', type=int, default=8)
    ap.add_argument('--jobs', type=int, default=3)
    ap.add_argument('--names', help='comma-separated names to include first')
    ap.add_argument('--near-with', help='a binary that reports near competitors: adds source/target nearest distances')
    args = ap.parse_args()
    s, t = truth(args.source, args.go), truth(args.target, args.go)
    pd = pdata(args.source)
    common = sorted(n for n in s if n in t and len(s[n]) == 1 and len(t[n]) == 1 and s[n][0] in pd)
    common.sort(key=lambda n: pd[s[n][0]] - s[n][0])
    rng = random.Random(args.seed)
    # Equal shares from four size quartiles.
    q = [common[i * len(common) // 4:(i + 1) * len(common) // 4] for i in range(4)]
    pick = []
    for part in q: pick += rng.sample(part, min(len(part), args.count // 4))
    if args.names:
        pick = [n for n in args.names.split(',') if n in s and n in t] + pick
    work = tempfile.mkdtemp(prefix='measure-')
    with ThreadPoolExecutor(args.jobs) as ex:
        rows = list(ex.map(lambda n: one(args, n, s[n][0], t[n][0], work), pick))
    counts = collections.Counter()
    for name, outcome, got in rows:
        counts[outcome.split(':')[0] if outcome.startswith(('correct-', 'wrong-')) else outcome] += 1
        if outcome.startswith(('WRONG', 'wrong')) or 'MARGIN' in outcome or os.environ.get('SHOW_ALL'):
            print(f'{outcome} {name} source={s[name][0]:#x} truth={t[name][0]:#x} got={got if got is None else hex(got)}')
    print(json.dumps({'sample': len(pick), 'outcomes': dict(sorted(counts.items()))}, indent=1))
    detail = collections.Counter(o for _, o, _ in rows)
    print(json.dumps(dict(sorted(detail.items())), indent=1))

main()
