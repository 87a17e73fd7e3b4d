#include "workflow/default_workflows.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <system_error>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::workflow {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEssenceEn =
    "Empirically identify current strengths and maximize them by at least 10x, expand the range of what this project can do by at least 10x, reduce weaknesses and shortcomings to one-tenth, and prevent unrecognized risks at their source.";
constexpr std::string_view kEssenceGb =
    "Empirically identify current strengths and maximise them by at least 10x, expand the range of what this project can do by at least 10x, reduce weaknesses and shortcomings to one-tenth, and prevent unrecognised risks at their source.";
constexpr std::string_view kEssenceKo =
    "현재의 강점을 경험적으로 파악해 최소 10배 이상 극대화하고, 이 프로젝트가 할 수 있는 일의 범위를 최소 10배 이상 넓히고, 약점과 부족한 점은 10분의 1로 줄이며, 인식되지 않은 위험은 근원에서 막으세요.";
// The prompt of earlier versions; a step that still carries it counts as unedited.
constexpr std::string_view kEarlierEssence =
    "At the start of each daily run, measure the project’s current state and use it as today’s baseline. Identify "
    "the project’s strengths empirically (경험적으로) through hands-on testing. Implement changes that make those "
    "strengths at least 10 times as effective as they are now, expand the range of tasks the project can handle to "
    "at least 10 times what it can handle now, reduce the impact of weaknesses and shortcomings to one tenth of what "
    "it is now or less, and prevent previously unrecognized risks at their source. Verify the results against "
    "today’s baseline and record the measured changes.";

// The key of the essence default is its Korean name in every language.
constexpr std::string_view kEssenceKey = "프로젝트 본질 강화 개발";
constexpr std::string_view kEssenceFolderKey = "folder:essence";

constexpr std::array<DefaultLabels, 40> kRows = {{
    {"ar", "الإصدار", "البنود", "تحسين المنتج", "تنظيم لوحة المهام", "تعزيز جوهر المشروع",
     "حدّد نقاط القوة الحالية تجريبيًا وضاعفها 10 مرات على الأقل، ووسّع نطاق ما يستطيع هذا المشروع فعله 10 مرات على الأقل، وقلّل نقاط الضعف وأوجه القصور إلى العُشر، وامنع المخاطر غير المُدرَكة من مصدرها."},
    {"ca", "Publicació", "Incidències", "Millora del producte", "Endreçar el tauler Per fer", "Reforçar l'essència del projecte",
     "Identifica empíricament els punts forts actuals i maximitza'ls com a mínim 10 vegades, amplia com a mínim 10 vegades l'abast del que aquest projecte pot fer, redueix les febleses i mancances a una desena part i prevé des de l'origen els riscos no detectats."},
    {"cs", "Vydání", "Úkoly", "Zlepšování produktu", "Uklidit nástěnku K provedení", "Posílení podstaty projektu",
     "Empiricky zjisti současné silné stránky a znásob je alespoň 10×, rozšiř rozsah toho, co tento projekt dokáže, alespoň 10×, sniž slabiny a nedostatky na desetinu a předcházej nerozpoznaným rizikům u jejich zdroje."},
    {"da", "Udgivelser", "Opgaver", "Produktforbedring", "Ryd op i opgavetavlen", "Styrk projektets kerne",
     "Identificér empirisk de nuværende styrker og forstærk dem mindst 10 gange, udvid det, dette projekt kan, mindst 10 gange, reducér svagheder og mangler til en tiendedel, og forebyg uerkendte risici ved kilden."},
    {"de", "Veröffentlichung", "Issues", "Produktverbesserung", "Offene Aufgaben aufräumen", "Projektkern stärken",
     "Ermittle empirisch die aktuellen Stärken und steigere sie mindestens um das 10-Fache, erweitere den Umfang dessen, was dieses Projekt kann, mindestens um das 10-Fache, reduziere Schwächen und Mängel auf ein Zehntel und verhindere unerkannte Risiken an ihrer Quelle."},
    {"el", "Κυκλοφορία", "Ζητήματα", "Βελτίωση προϊόντος", "Τακτοποίηση πίνακα εκκρεμοτήτων", "Ενίσχυση ουσίας του έργου",
     "Εντόπισε εμπειρικά τα σημερινά δυνατά σημεία και μεγιστοποίησέ τα τουλάχιστον 10 φορές, διεύρυνε τουλάχιστον 10 φορές το εύρος όσων μπορεί να κάνει αυτό το έργο, μείωσε τις αδυναμίες και τις ελλείψεις στο ένα δέκατο και πρόλαβε στην πηγή τους κινδύνους που δεν έχουν αναγνωριστεί."},
    {"en", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceEn},
    {"en-AU", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceGb},
    {"en-GB", "Release", "Issues", "Product Improvement", "Tidy to do board", "Strengthen project essence", kEssenceGb},
    {"es", "Lanzamiento", "Incidencias", "Mejora del producto", "Ordenar el tablero Por hacer", "Reforzar la esencia del proyecto",
     "Identifica empíricamente los puntos fuertes actuales y maximízalos al menos 10 veces, amplía al menos 10 veces el alcance de lo que este proyecto puede hacer, reduce las debilidades y carencias a una décima parte y previene en su origen los riesgos no detectados."},
    {"es-419", "Lanzamiento", "Incidencias", "Mejora del producto", "Ordenar el tablero Por hacer", "Fortalecer la esencia del proyecto",
     "Identifica empíricamente las fortalezas actuales y maximízalas al menos 10 veces, amplía al menos 10 veces el alcance de lo que este proyecto puede hacer, reduce las debilidades y deficiencias a una décima parte y previene desde su origen los riesgos no identificados."},
    {"fi", "Julkaisu", "Tehtävät", "Tuotteen parantaminen", "Siivoa tehtävätaulu", "Projektin ytimen vahvistaminen",
     "Tunnista kokeellisesti nykyiset vahvuudet ja vahvista niitä vähintään 10-kertaisesti, laajenna sitä, mihin tämä projekti pystyy, vähintään 10-kertaisesti, vähennä heikkoudet ja puutteet kymmenesosaan ja estä tunnistamattomat riskit jo niiden lähteellä."},
    {"fr", "Publication", "Tickets", "Amélioration produit", "Ranger le tableau À faire", "Renforcer l'essence du projet",
     "Identifie empiriquement les points forts actuels et multiplie-les au moins par 10, élargis au moins par 10 l'étendue de ce que ce projet peut faire, réduis les faiblesses et les lacunes à un dixième et préviens à la source les risques non identifiés."},
    {"fr-CA", "Publication", "Tickets", "Amélioration du produit", "Mettre de l'ordre dans À faire", "Renforcer l'essence du projet",
     "Identifie de façon empirique les forces actuelles et multiplie-les au moins par 10, élargis au moins par 10 la portée de ce que ce projet peut accomplir, réduis les faiblesses et les lacunes au dixième et préviens à la source les risques non détectés."},
    {"he", "שחרור", "פריטים", "שיפור המוצר", "סידור לוח המשימות לביצוע", "חיזוק מהות הפרויקט",
     "זהה באופן אמפירי את החוזקות הנוכחיות והגדל אותן לפחות פי 10, הרחב לפחות פי 10 את מגוון מה שהפרויקט הזה יכול לעשות, צמצם חולשות וליקויים לעשירית, ומנע סיכונים שלא זוהו כבר במקורם."},
    {"hi", "रिलीज़", "इश्यू", "उत्पाद सुधार", "करना है बोर्ड व्यवस्थित करें", "प्रोजेक्ट का मूल सार मजबूत करें",
     "मौजूदा ताकतों को प्रयोग के आधार पर पहचानें और उन्हें कम से कम 10 गुना बढ़ाएँ, यह प्रोजेक्ट जो कुछ कर सकता है उसका दायरा कम से कम 10 गुना बढ़ाएँ, कमज़ोरियों और कमियों को दसवें हिस्से तक घटाएँ, और अनपहचाने जोखिमों को उनके स्रोत पर ही रोकें।"},
    {"hr", "Izdanje", "Zadaci", "Unaprjeđenje proizvoda", "Uredi ploču Za napraviti", "Jačanje suštine projekta",
     "Empirijski utvrdi trenutačne snage i povećaj ih barem 10 puta, proširi barem 10 puta opseg onoga što ovaj projekt može, smanji slabosti i nedostatke na desetinu te spriječi neprepoznate rizike na njihovu izvoru."},
    {"hu", "Kiadás", "Feladatok", "Termékfejlesztés", "Teendő tábla rendbetétele", "A projekt lényegének erősítése",
     "Tapasztalati úton azonosítsd a jelenlegi erősségeket, és fokozd őket legalább tízszeresükre, bővítsd legalább tízszeresére, amire ez a projekt képes, csökkentsd a gyengeségeket és hiányosságokat a tizedükre, és előzd meg a fel nem ismert kockázatokat már a forrásuknál."},
    {"id", "Rilis", "Isu", "Peningkatan Produk", "Rapikan papan Akan dikerjakan", "Perkuat esensi proyek",
     "Identifikasi secara empiris kekuatan yang ada saat ini dan maksimalkan setidaknya 10 kali lipat, perluas cakupan hal yang dapat dilakukan proyek ini setidaknya 10 kali lipat, kurangi kelemahan dan kekurangan hingga sepersepuluhnya, dan cegah risiko yang belum dikenali sejak sumbernya."},
    {"it", "Rilascio", "Ticket", "Miglioramento prodotto", "Riordina la bacheca Da fare", "Rafforza l'essenza del progetto",
     "Individua empiricamente i punti di forza attuali e moltiplicali almeno per 10, amplia almeno di 10 volte la gamma di ciò che questo progetto può fare, riduci debolezze e carenze a un decimo e previeni alla fonte i rischi non riconosciuti."},
    {"ja", "リリース", "イシュー", "製品改善", "未着手ボードを整理", "プロジェクト本質強化開発",
     "現在の強みを経験的に見極めて少なくとも10倍に高め、このプロジェクトができることの範囲を少なくとも10倍に広げ、弱みと不足を10分の1に減らし、認識されていないリスクを根本から防いでください。"},
    {"ko", "릴리스", "이슈", "제품 개선", "할 일 보드 정리", "프로젝트 본질 강화 개발", kEssenceKo},
    {"ms", "Keluaran", "Isu", "Penambahbaikan Produk", "Kemaskan papan Untuk dibuat", "Kukuhkan teras projek",
     "Kenal pasti kekuatan semasa secara empirikal dan maksimumkannya sekurang-kurangnya 10 kali ganda, luaskan skop perkara yang boleh dilakukan oleh projek ini sekurang-kurangnya 10 kali ganda, kurangkan kelemahan dan kekurangan kepada satu per sepuluh, dan cegah risiko yang belum dikenal pasti dari puncanya."},
    {"nb", "Utgivelse", "Saker", "Produktforbedring", "Rydd i Å gjøre-tavlen", "Styrk prosjektets kjerne",
     "Finn de nåværende styrkene empirisk og forsterk dem minst 10 ganger, utvid det dette prosjektet kan gjøre minst 10 ganger, reduser svakheter og mangler til en tidel, og forebygg ukjente risikoer ved kilden."},
    {"nl", "Publicatie", "Issues", "Productverbetering", "Bord Te doen opschonen", "Kern van het project versterken",
     "Stel empirisch de huidige sterke punten vast en vergroot ze minstens tienvoudig, verbreed het bereik van wat dit project kan minstens tienvoudig, breng zwakke punten en tekortkomingen terug tot een tiende en voorkom onopgemerkte risico's bij de bron."},
    {"pl", "Wydania", "Zgłoszenia", "Rozwój produktu", "Uporządkuj tablicę Do zrobienia", "Wzmocnienie istoty projektu",
     "Empirycznie określ obecne mocne strony i zwielokrotnij je co najmniej 10-krotnie, poszerz co najmniej 10-krotnie zakres tego, co ten projekt potrafi, ogranicz słabości i braki do jednej dziesiątej oraz zapobiegaj nierozpoznanym zagrożeniom u ich źródła."},
    {"pt-BR", "Lançamento", "Tickets", "Melhoria do produto", "Organizar o quadro A fazer", "Fortalecer a essência do projeto",
     "Identifique empiricamente os pontos fortes atuais e maximize-os em pelo menos 10 vezes, amplie em pelo menos 10 vezes o alcance do que este projeto consegue fazer, reduza fraquezas e deficiências a um décimo e previna na origem os riscos não identificados."},
    {"pt-PT", "Lançamento", "Tickets", "Melhoria do produto", "Arrumar o quadro Por fazer", "Reforçar a essência do projeto",
     "Identifique empiricamente os pontos fortes atuais e maximize-os pelo menos 10 vezes, alargue pelo menos 10 vezes o âmbito do que este projeto consegue fazer, reduza as fraquezas e lacunas a um décimo e previna na origem os riscos não identificados."},
    {"ro", "Lansare", "Tichete", "Îmbunătățire produs", "Curăță panoul De făcut", "Consolidarea esenței proiectului",
     "Identifică empiric punctele forte actuale și amplifică-le de cel puțin 10 ori, extinde de cel puțin 10 ori aria a ceea ce poate face acest proiect, redu punctele slabe și neajunsurile la o zecime și previne de la sursă riscurile nerecunoscute."},
    {"ru", "Релиз", "Задачи", "Улучшение продукта", "Привести в порядок доску задач", "Усиление сути проекта",
     "Эмпирически определите текущие сильные стороны и усильте их как минимум в 10 раз, расширьте круг того, что умеет этот проект, как минимум в 10 раз, сократите слабые места и недостатки до одной десятой и предотвращайте неосознанные риски в их источнике."},
    {"sk", "Vydanie", "Úlohy", "Zlepšovanie produktu", "Upratať nástenku Na vykonanie", "Posilnenie podstaty projektu",
     "Empiricky zisti súčasné silné stránky a znásob ich aspoň 10-krát, rozšír aspoň 10-krát rozsah toho, čo tento projekt dokáže, zníž slabiny a nedostatky na desatinu a predchádzaj nerozpoznaným rizikám pri ich zdroji."},
    {"sl", "Izdaja", "Zahtevki", "Izboljšanje izdelka", "Uredi tablo Za narediti", "Krepitev bistva projekta",
     "Empirično ugotovi trenutne prednosti in jih povečaj vsaj za 10-krat, vsaj za 10-krat razširi obseg tega, kar ta projekt zmore, zmanjšaj slabosti in pomanjkljivosti na desetino ter prepreči neprepoznana tveganja pri njihovem izvoru."},
    {"sv", "Utgåva", "Ärenden", "Produktförbättring", "Städa tavlan Att göra", "Stärk projektets kärna",
     "Identifiera empiriskt de nuvarande styrkorna och förstärk dem minst 10 gånger, vidga det här projektets förmåga minst 10 gånger, minska svagheter och brister till en tiondel och förebygg okända risker vid källan."},
    {"th", "การเผยแพร่", "รายการงาน", "พัฒนาผลิตภัณฑ์", "จัดระเบียบบอร์ดงานต้องทำ", "เสริมแก่นหลักของโปรเจกต์",
     "ระบุจุดแข็งในปัจจุบันด้วยการทดลองจริงและขยายให้ได้อย่างน้อย 10 เท่า ขยายขอบเขตสิ่งที่โปรเจกต์นี้ทำได้อย่างน้อย 10 เท่า ลดจุดอ่อนและข้อบกพร่องให้เหลือหนึ่งในสิบ และป้องกันความเสี่ยงที่ยังไม่มีใครตระหนักตั้งแต่ต้นเหตุ"},
    {"tr", "Sürüm", "İşler", "Ürün Geliştirme", "Yapılacak panosunu düzenle", "Proje özünü güçlendirme",
     "Mevcut güçlü yönleri deneysel olarak belirleyip en az 10 kat artır, bu projenin yapabileceklerinin kapsamını en az 10 kat genişlet, zayıflıkları ve eksiklikleri onda bire indir ve fark edilmemiş riskleri kaynağında önle."},
    {"uk", "Реліз", "Задачі", "Покращення продукту", "Упорядкувати дошку До виконання", "Посилення суті проєкту",
     "Емпірично визначте поточні сильні сторони та посильте їх щонайменше в 10 разів, розширте щонайменше в 10 разів коло того, що вміє цей проєкт, зменште слабкі місця й недоліки до однієї десятої та запобігайте неусвідомленим ризикам у їхньому джерелі."},
    {"vi", "Phát hành", "Đầu việc", "Cải thiện sản phẩm", "Dọn gọn bảng Cần làm", "Củng cố cốt lõi dự án",
     "Xác định các điểm mạnh hiện tại bằng thực nghiệm và phát huy chúng ít nhất 10 lần, mở rộng phạm vi những gì dự án này làm được ít nhất 10 lần, giảm điểm yếu và thiếu sót xuống còn một phần mười, và ngăn chặn tận gốc những rủi ro chưa được nhận ra."},
    {"zh-Hans", "发布", "议题", "产品改进", "整理待办看板", "强化项目本质开发",
     "通过实证找出当前的优势并将其放大至少 10 倍，将本项目能做的事情范围扩大至少 10 倍，把弱点和不足减少到十分之一，并从源头上预防尚未察觉的风险。"},
    {"zh-Hant", "發布", "議題", "產品改進", "整理待辦看板", "強化專案本質開發",
     "透過實證找出目前的優勢並將其放大至少 10 倍，將本專案能做的事情範圍擴大至少 10 倍，把弱點和不足減少到十分之一，並從源頭預防尚未察覺的風險。"},
    {"zh-HK", "發佈", "議題", "產品改進", "整理待辦看板", "強化項目本質開發",
     "透過實證找出現時的優勢並將其放大最少 10 倍，將本項目能做的事情範圍擴大最少 10 倍，把弱點和不足減少到十分之一，並從源頭預防尚未察覺的風險。"},
}};

// The fixed texts of the daily board tidy and of the clash-settling steps. Braced names
// are filled in by `fill`; every other character, runs of blanks included, is kept.
constexpr std::string_view kBoardTidyPrompt =
    R"~(Keep the to do column of this project's issue board current, so no ticket there describes a problem          that is already solved, asked twice, or no longer matches the code. Do not edit, commit, stash, merge, switch          branches or push in this folder, and do not create missions or issues: only to do tickets change. 1) Call          issue_list with status todo. If it lists none, report in one sentence that to do is empty, and stop. 2) For          each ticket, call issue_get to read it with its comments, then check it against the code as it is now: git log          --oneline --since=<its creation date> for the missions merged since ("Merge mission N" and [BRI-n] subjects),          git grep and the files it names. 3) Choose one for each ticket: a) Solved: a merged commit or the code shows          the problem is gone. Call issue_update with status done and a one-line comment naming the commit or mission          that solved it. b) Duplicate: another to do ticket asks the same. Keep the older one, fold anything only the          other says into its body with issue_update, and move the other to done with the comment "Duplicate of #n".          c) Outdated: the problem is still real, but part of it is solved or the ticket names files, functions, screens,          numbers or steps that changed. Call issue_update with the title and body rewritten to the problem as it is          now (keep its intent, drop what is solved, name the current files) and a one-line comment saying what          changed. d) Obsolete: the feature or code it is about was removed or replaced on purpose. Move it to done          with a one-line comment saying why. e) Current: leave it untouched, with no comment. When the evidence is not          clear, choose e: never close or rewrite a ticket on a guess. Write titles, bodies and comments in the language          the ticket is written in. Never touch tickets in waiting, doing, review or done. 4) Do not call message_post.          End with one sentence: how many tickets were checked, and the numbers closed as solved or obsolete, merged as          duplicates, rewritten, and left as they are.)~";
constexpr std::string_view kCheckOld =
    R"~({to_main} --clashes || {companion} mission open "Settle nightly clash")~";
constexpr std::string_view kCheckNew =
    R"~({to_main} --clashes || {companion} mission open "Settle nightly clash" "Merge main into")~";
constexpr std::string_view kNightlyPrompt =
    R"~(Settle a clash of the nightly merge of {branch} into main, if the step before found one. Do not edit, commit, stash, merge, switch branches or push in this folder: the clash is settled by a mission in a worktree of its own, which Brindlemor checks and merges into {branch}. {step1} 2) {step2} 3) {step3} 4) Call mission_create with the title "{title}: <the files, shortened>" and a goal that names the clashing files, the missions only on main, and what each side changed there, and says: this worktree starts from {branch}; run git fetch origin main and git merge origin/main, settle every conflict so the changes of both sides survive (CLAUDE.md is the user's own: take main's version of it), and commit the merge; do not push and do not touch main, because Brindlemor merges this mission into {branch} and the next nightly run then fast-forwards main to {branch}; run a test Brindlemor only with BRINDLEMOR_HOME set to a temporary folder. Give it these criteria, with <files> the clashing files: "main is merged into this branch" with the check git fetch -q origin main && git merge-base --is-ancestor origin/main HEAD; "no conflict marker is left in the clashing files" with the check {marker_check}; "the app builds" with the check of the project's build, if it has one; and, when the project's checks or tests cover a clashing file, one that runs them.{os_note}{other_branch_note} 5) Call message_post with one sentence for the user: the nightly merge of {branch} into main stopped on a clash, the missions only on main by number, and the mission queued to settle it. 6) End with one sentence: the mission number, the missions only on main and the clashing files.)~";
constexpr std::string_view kSyncPrompt =
    R"~(Settle a clash found while syncing origin into local main/{branch}, if the step before found one. Do not edit, commit, stash, merge, switch branches or push in this folder: the clash is settled by a mission in a worktree of its own, which Brindlemor checks and merges into {branch}. {step1} 2) {step2} 3) {step3} 4) Call mission_create with the title "{title}: <the files, shortened>" and a goal that names the clashing files, the missions only on main, and what each side changed there, and says: this worktree starts from {branch}; run git fetch origin main and git merge origin/main, settle every conflict so the changes of both sides survive (CLAUDE.md is the user's own: take main's version of it), and commit the merge; do not push and do not touch main, because Brindlemor merges this mission into {branch} and the next sync then converges cleanly; run a test Brindlemor only with BRINDLEMOR_HOME set to a temporary folder. Give it these criteria, with <files> the clashing files: "main is merged into this branch" with the check git fetch -q origin main && git merge-base --is-ancestor origin/main HEAD; "no conflict marker is left in the clashing files" with the check {marker_check}; "the app builds" with the check of the project's build, if it has one; and, when the project's checks or tests cover a clashing file, one that runs them.{os_note}{other_branch_note} 5) Call message_post with one sentence for the user: syncing origin into local main/{branch} stopped on a clash, the missions only on main by number, and the mission queued to settle it. 6) End with one sentence: the mission number, the missions only on main and the clashing files.)~";
constexpr std::string_view kTextA =
    R"~(1) Run {to_main} --clashes. Status 0: report in one sentence that {branch} and main do not clash, and stop. Status 1 with a line saying {branch} clashes with main: the indented lines after it are the clashing files, and the line "missions only on main:" names the missions merged into main but not {branch} (if that line is missing, take them from git log --format=%s origin/{branch}..origin/main, the "Merge mission N" subjects). Anything else: report what it printed as a failure.)~";
constexpr std::string_view kTextB =
    R"~(Run no command (this step may not, and needs none): Brindlemor's tools are all you use. 1) The output of {to_main} --clashes, which this step's check just ran, is at the end of this prompt. A line saying {branch} clashes with main: the indented lines after it are the clashing files, the line "missions only on main:" names the missions merged into main but not {branch}, and the lines "<file> on main:" and "<file> on {branch}:" name the commits of each side that changed that file. No such line: report what it printed in one sentence, and stop.)~";
constexpr std::string_view kTextC =
    R"~(Run no command (this step may not, and needs none): Brindlemor's tools are all you use. 1) The output of {to_main} --clashes, which this step's check just ran, is at the end of this prompt. A line saying {branch} clashes with main or with origin/<other_branch>: the indented lines after it are the clashing files, the "missions only on ...:" line names the missions only on that side, and the "<file> on ...:" and "<file> on {branch}:" lines name the commits of each side that changed that file. No such line: report what it printed in one sentence, and stop.)~";
constexpr std::string_view kTextD =
    R"~(Call mission_list with status open and title "{title}". If it lists a mission whose title starts with that, report its number and the missions only on main, and stop without making another or posting.)~";
constexpr std::string_view kTextE =
    R"~(Call mission_list with status open. If it lists a mission whose title starts with "{title}" or "{title2}", or any other mission that merges main into {branch} or settles its clash with main under another title or language (such as "Merge main into the work branch and settle its conflicts"), report its number and the missions only on main, and stop without making another or posting.)~";
constexpr std::string_view kTextF =
    R"~(For each clashing file, read git log --oneline origin/main..origin/{branch} -- <file> and git log --oneline origin/{branch}..origin/main -- <file> to learn what each side changed.)~";
constexpr std::string_view kTextG =
    R"~(For each clashing file, take what each side changed from its "on main:" and "on" lines of that output.)~";
constexpr std::string_view kTextH =
    R"~(For each clashing file, take what each side changed from its "on" lines of that output.)~";
constexpr std::string_view kTextP =
    R"~(! git grep -nE '^(<<<<<<<|>>>>>>>)( |$)' -- <files>)~";
constexpr std::string_view kTextQ =
    R"~(git grep -nE "^(<<<<<<<|>>>>>>>)( |$)" -- <files> && exit 1 || exit 0)~";
constexpr std::string_view kNoteN1 =
    R"~( This computer runs Windows, where Brindlemor runs every check with cmd /C and no sh: write each check for cmd, with no VAR=value prefix (use set NAME=value&& before it), no leading ! (end with && exit 1 || exit 0 instead), double quotes rather than single quotes, and no sh-only tools such as test, [ ], grep, sed, cat or rm (use git grep, findstr, type, del or the project's own scripts).)~";
constexpr std::string_view kNoteN2 =
    R"~( Write every check so it ends with status 0 only when met under both sh -c and cmd /C: no VAR=value prefix, no leading !, and double quotes rather than single quotes.)~";
constexpr std::string_view kNoteN3 =
    R"~( This computer runs Windows, where Brindlemor runs every check with Git Bash (sh -c): write each check for POSIX sh using git grep, grep, python or the project's own scripts, and do not use cmd-only syntax (such as if exist or set NAME=value&&) or Windows slash-option commands such as findstr /C:... (MSYS2 rewrites /C:... as a path and fails).)~";
constexpr std::string_view kNoteN4 =
    R"~( This computer runs macOS, where Brindlemor runs every check with the login shell (sh -c): write each check for a POSIX shell with the BSD tools macOS has (sed -i '' rather than sed -i, no GNU-only flags such as grep -P), and no cmd syntax.)~";
constexpr std::string_view kNoteN5 =
    R"~( This computer runs Linux, where Brindlemor runs every check with the login shell (sh -c): write each check for a POSIX shell with GNU tools, and no cmd syntax.)~";
constexpr std::string_view kNoteN6 =
    R"~( If the clash is with another work branch origin/<other_branch> instead of main, substitute <other_branch> for main in the fetch, merge, and merge-base check (git fetch origin <other_branch>, git merge origin/<other_branch>, and git fetch -q origin <other_branch> && git merge-base --is-ancestor origin/<other_branch> HEAD) and name origin/<other_branch> in the user message.)~";

constexpr std::string_view kBoardTidyKey = "Tidy to do board";
constexpr std::string_view kBoardTidyCheck = "brindlemor-zor board-tidy --check";
constexpr std::string_view kBoardTidyMark = "brindlemor-zor board-tidy --mark";
constexpr std::string_view kClashTitle = "Settle nightly clash";
constexpr std::string_view kClashTitle2 = "Merge main into";

// Replaces each {name} the table knows; an unknown one stays as written.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 1, close - open - 1);
    auto hit = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (hit != values.end()) out.append(hit->second);
    else out.append(text.substr(open, close - open + 1));
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string to_main_of(std::string_view companion) { return std::string(companion) + " brindlemor-to-main"; }

// The agent prompt that settles a clash, for the nightly merge or the sync.
std::string clash_prompt(bool sync, std::string_view branch, std::string_view companion, int version, ClashOs os) {
  const std::string to_main = to_main_of(companion);
  const std::initializer_list<std::pair<std::string_view, std::string_view>> inner = {
      {"to_main", to_main}, {"branch", branch}, {"title", kClashTitle}, {"title2", kClashTitle2}};
  const std::string step1 = fill(version <= 3 ? kTextA : version == 4 ? kTextB : kTextC, inner);
  const std::string step2 = fill(version <= 1 ? kTextD : kTextE, inner);
  const std::string step3 = fill(version <= 3 ? kTextF : version == 4 ? kTextG : kTextH, inner);
  std::string_view marker = kTextP;
  std::string_view os_note;
  if (version == 2) {
    marker = kTextQ;
    os_note = kNoteN2;
  } else if (version >= 3) {
    if (os == ClashOs::windows) {
      marker = kTextQ;
      os_note = version == 6 ? kNoteN3 : kNoteN1;
    } else {
      os_note = os == ClashOs::macos ? kNoteN4 : kNoteN5;
    }
  }
  const std::string_view other_branch_note = version >= 5 ? kNoteN6 : std::string_view();
  return fill(sync ? kSyncPrompt : kNightlyPrompt,
              {{"branch", branch},
               {"step1", step1},
               {"step2", step2},
               {"step3", step3},
               {"title", kClashTitle},
               {"marker_check", marker},
               {"os_note", os_note},
               {"other_branch_note", other_branch_note}});
}

// The shell step that merges or syncs and hands a clash off, as each version wrote it.
std::string clash_command(bool sync, std::string_view companion, int version) {
  const std::string to_main = to_main_of(companion);
  if (version >= 2) return to_main + (sync ? " --sync --hand-off" : " --hand-off");
  const std::string prefix = version == 1 ? "set CLASH_HAND_OFF=1&& " : "CLASH_HAND_OFF=1 ";
  return prefix + to_main + (sync ? " --sync" : "");
}

std::vector<Step> clash_step_pair(bool sync, std::string_view branch, std::string_view companion, int version,
                                  ClashOs os) {
  Step shell;
  shell.kind = "shell";
  shell.command = clash_command(sync, companion, version);
  Step agent;
  agent.kind = "agent";
  agent.engine = "claude";
  agent.effort = "low";
  agent.unless = clash_check_command(version, companion);
  agent.prompt = clash_prompt(sync, branch, companion, version, os);
  return {shell, agent};
}

bool is_board_tidy_name(std::string_view name) {
  name = system::trim(name);
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.board_tidy_name == name; });
}

bool has_git_entry(const fs::path& project_folder) {
  std::error_code ec;
  return fs::exists(project_folder / ".git", ec);
}

std::string project_of(const fs::path& workflows_dir) { return workflows_dir.filename().string(); }

std::string folder_shown(const std::optional<std::string>& folder) {
  return folder ? fmt::format("Some(\"{}\")", *folder) : std::string("None");
}

bool is_essence_name(std::string_view name) {
  name = system::trim(name);
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_name == name; });
}

// The row whose essence name the workflow carries: the current language's when it
// shares the name (en, en-AU and en-GB do), else the first that has it.
const DefaultLabels& essence_row_of(std::string_view name, const DefaultLabels& current) {
  name = system::trim(name);
  if (current.essence_name == name) return current;
  auto row = std::find_if(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_name == name; });
  return row != kRows.end() ? *row : current;
}

bool is_known_essence_prompt(std::string_view prompt) {
  if (prompt == kEarlierEssence) return true;
  return std::any_of(kRows.begin(), kRows.end(), [&](const DefaultLabels& r) { return r.essence_prompt == prompt; });
}

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const DefaultLabels& default_labels(std::string_view language) {
  const std::string_view code = system::normalize_language(language).code;
  for (const auto& row : kRows)
    if (row.code == code) return row;
  static const DefaultLabels& english = *std::find_if(kRows.begin(), kRows.end(),
                                                      [](const DefaultLabels& r) { return r.code == "en"; });
  return english;
}

std::string defaults_language(const fs::path& workflows_dir) {
  const fs::path parent = workflows_dir.parent_path();
  if (!parent.empty() && parent.filename() == "workflows")
    return std::string(system::resolve_language(parent.parent_path()).code);
  return std::string(system::resolve_language(std::nullopt).code);
}

std::expected<std::vector<std::string>, std::string> load_defaults_record(const fs::path& workflows_dir) {
  auto text = system::posix::read_file(workflows_dir / "defaults.json");
  if (!text) {
    if (text.error().os_error == ENOENT) return std::vector<std::string>{};
    system::log_line("workflow", fmt::format("could not read defaults.json in {}: {}", workflows_dir.string(),
                                             text.error().text()));
    return std::unexpected(text.error().text());
  }
  // The strict reader names the line and column of a fault, which the log line carries.
  auto parse = [&]() -> std::expected<std::vector<std::string>, std::string> {
    system::JsonReader reader(*text);
    std::vector<std::string> keys;
    if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
    while (true) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto key = reader.read_string();
      if (!key) return std::unexpected(key.error());
      keys.push_back(std::move(*key));
    }
    // Named by the 1-based column of the first character that should not be there.
    (void)reader.peek();
    if (reader.offset() != text->size()) return std::unexpected(reader.error_at(reader.offset() + 1, "trailing characters"));
    return keys;
  };
  auto keys = parse();
  if (!keys)
    system::log_line("workflow",
                     fmt::format("could not parse defaults.json in {}: {}", workflows_dir.string(), keys.error()));
  return keys;
}

std::expected<void, std::string> save_defaults_record(const fs::path& workflows_dir,
                                                      const std::vector<std::string>& keys) {
  std::error_code ec;
  fs::create_directories(workflows_dir, ec);
  if (ec) return std::unexpected(ec.message());
  Json list = Json::array();
  for (const auto& key : keys) list.push_back(key);
  if (auto written = system::write_file_atomic(workflows_dir / "defaults.json", list.dump()); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::vector<Step> essence_steps(std::string_view language) {
  Step step;
  step.kind = "agent";
  step.engine = "claude";
  step.prompt = std::string(default_labels(language).essence_prompt);
  return {step};
}

std::expected<std::vector<Workflow>, std::string> ensure_essence_default(const fs::path& workflows_dir,
                                                                         std::string_view language) {
  const DefaultLabels& row = default_labels(language);
  const std::string project = project_of(workflows_dir);
  auto read = load_defaults_record(workflows_dir);
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> keys = *read;
  const bool recorded = contains(keys, kEssenceKey) ||
                        std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return is_essence_name(k); });
  const bool folder_set_once = contains(keys, kEssenceFolderKey);

  std::vector<Workflow> result;
  bool found = false, changed_any = false;
  for (Workflow w : list_workflows(workflows_dir)) {
    if (!is_essence_name(w.name)) continue;
    found = true;
    const bool unedited = w.steps.size() == 1 && w.steps[0].kind == "agent" && w.steps[0].prompt &&
                          is_known_essence_prompt(*w.steps[0].prompt);
    const bool folder_present = folder_set_once || (w.folder && !system::trim(*w.folder).empty());
    bool changed = false;
    auto set = [&changed](auto& field, auto value) {
      if (field != value) {
        field = value;
        changed = true;
      }
    };
    // A workflow already written keeps the language it was written in: a change of
    // language renames nothing, so the user's files stay where they put them.
    const DefaultLabels& own = essence_row_of(w.name, row);
    if (unedited) {
      set(w.name, std::string(own.essence_name));
      if (*w.steps[0].prompt == kEarlierEssence) set(*w.steps[0].prompt, std::string(own.essence_prompt));
    }
    if (!folder_present) set(w.folder, std::optional<std::string>(std::string(own.essence_folder)));
    if (!changed) continue;
    auto saved = save_workflow_file(workflows_dir, w);
    if (!saved) return std::unexpected(saved.error());
    changed_any = true;
    system::log_line("workflow", fmt::format("default '{}' in {}: migrated workflow {} (lang={}, folder={}, unedited={})",
                                             own.essence_name, project, saved->id, own.code,
                                             folder_shown(saved->folder), unedited));
    result.push_back(std::move(*saved));
  }

  if (!recorded) {
    keys.emplace_back(kEssenceKey);
    if (!contains(keys, kEssenceFolderKey)) keys.emplace_back(kEssenceFolderKey);
    if (!found) {
      Routine daily;
      daily.kind = "daily";
      daily.hour = 9;
      daily.minute = 0;
      auto made = write_new_workflow(workflows_dir, std::string(row.essence_name), essence_steps(language), daily,
                                     std::string(row.essence_folder));
      if (!made) return std::unexpected(made.error());
      // A missed morning is not worth a late run.
      made->retries = false;
      auto saved = save_workflow_file(workflows_dir, *made);
      if (!saved) return std::unexpected(saved.error());
      system::log_line("workflow", fmt::format("default '{}' in {}: made as {} (lang={}, folder={}), routine {}, retries off",
                                               row.essence_name, project, saved->id, row.code, row.essence_folder,
                                               describe_schedule(saved->routine)));
      result.push_back(std::move(*saved));
    } else if (!changed_any) {
      system::log_line("workflow",
                       fmt::format("default '{}' in {}: already exists, skipping duplicate", row.essence_name, project));
    }
    if (auto saved = save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  } else {
    if (!folder_set_once) keys.emplace_back(kEssenceFolderKey);
    if (keys != *read)
      if (auto saved = save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  }
  return result;
}

std::vector<Step> board_tidy_steps() {
  Step agent;
  agent.kind = "agent";
  agent.engine = "claude";
  agent.effort = "medium";
  agent.prompt = std::string(kBoardTidyPrompt);
  agent.unless = std::string(kBoardTidyCheck);
  Step mark;
  mark.kind = "shell";
  mark.command = std::string(kBoardTidyMark);
  return {agent, mark};
}

std::expected<std::vector<Workflow>, std::string> ensure_board_tidy_default(const fs::path& workflows_dir,
                                                                            const fs::path& project_folder,
                                                                            std::string_view language) {
  // The tidy compares the board with the code's history, which only a git project has.
  if (!has_git_entry(project_folder)) return std::vector<Workflow>{};
  const DefaultLabels& row = default_labels(language);
  const std::string project = project_of(workflows_dir);
  auto read = load_defaults_record(workflows_dir);
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> keys = *read;
  const bool recorded = contains(keys, kBoardTidyKey) ||
                        std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return is_board_tidy_name(k); });
  const std::vector<Step> current = board_tidy_steps();

  std::vector<Workflow> result;
  bool found = false;
  for (Workflow w : list_workflows(workflows_dir)) {
    if (!is_board_tidy_name(w.name)) continue;
    found = true;
    if (w.steps != current) continue;  // edited: the user's from now on
    // Made earlier, it keeps the language it was made in; only stray blanks go.
    const std::string trimmed(system::trim(w.name));
    if (w.name == trimmed) continue;
    w.name = trimmed;
    auto saved = save_workflow_file(workflows_dir, w);
    if (!saved) return std::unexpected(saved.error());
    system::log_line("workflow", fmt::format("default '{}' in {}: trimmed the name of workflow {} (folder={})",
                                             saved->name, project, saved->id, folder_shown(saved->folder)));
    result.push_back(std::move(*saved));
  }

  if (!found && !recorded) {
    Routine nightly;
    nightly.kind = "daily";
    nightly.hour = 3;
    nightly.minute = 0;
    auto made = write_new_workflow(workflows_dir, std::string(row.board_tidy_name), current, nightly,
                                   std::string(row.board_tidy_folder));
    if (!made) return std::unexpected(made.error());
    system::log_line("workflow", fmt::format("default '{}' in {}: made as {} for {} (lang={}, folder={}), routine {}",
                                             row.board_tidy_name, project, made->id, kDefaultsOs, row.code,
                                             row.board_tidy_folder, describe_schedule(made->routine)));
    result.push_back(std::move(*made));
  }
  if (!recorded) keys.emplace_back(kBoardTidyKey);
  if (keys != *read)
    if (auto saved = save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  return result;
}

std::string clash_check_command(int version, std::string_view companion) {
  return fill(version <= 1 ? kCheckOld : kCheckNew, {{"to_main", to_main_of(companion)}, {"companion", companion}});
}

std::vector<Step> clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os) {
  return clash_step_pair(false, branch, companion, version, os);
}

std::vector<Step> nightly_clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os) {
  std::vector<Step> steps = clash_steps(branch, companion, version, os);
  Step watch;
  watch.kind = "shell";
  watch.command = std::string(companion) + std::string(kPrWatchArgs);
  steps.push_back(std::move(watch));
  return steps;
}

std::vector<Step> sync_clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os) {
  return clash_step_pair(true, branch, companion, version, os);
}

}  // namespace bm::workflow
