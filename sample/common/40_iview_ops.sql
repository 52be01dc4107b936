-- Sample views of the view operations (GetIView, GetReport) over the rows of
-- pg/40_iview_rows.sql and mariadb/40_iview_rows.sql:
--   iv_sales   flat, ordered on a qualified column; "pmin" has a default
--              (a6 when not sent), "pmax" is hidden and computed from pmin;
--              a column expression, a hyperlink
--   iv_groups  two group levels with subtotals and a grand total
--   iv_multi   a multi-select parameter read from its selection table
--   iv_broken  a statement on a table that does not exist
--   iv_token   one row answering its declared parameters "ptoken" and
--              "pseed", named like secrets, and "pregions"
--   iv_acc     six of the twelve named sales of "acc_sales", ordered by a
--              column the view does not select
--   iv_accname the named sales ordered by name, and the same view under
--              the name "iv sales ü" (a blank and a letter outside ASCII)
--   iv_mergec  two report SQLs merged on a character key whose values read
--              as numbers ("01", "1", "10", "9")
-- Access: the roles "sales" and "viewer" (the groups with the roles
-- "nodefault" and "Default" get none).

-- Twelve named sales: names with capitals, a lower-case first letter and
-- umlauts, for filters that compare case- and accent-sensitively.
create table acc_sales (
  id integer primary key, custname varchar(40), saledate date, amount numeric(14,2), qty integer);
insert into acc_sales (id, custname, saledate, amount, qty) values
  (1, 'Anna Berg', '2024-03-01', 150, 3), (2, 'Bruno Braun', '2024-03-02', 80, 5),
  (3, 'brigitte Lenz', '2024-03-02', 95, 2), (4, 'Jürgen Müller', '2024-03-03', 210, 5),
  (5, 'Dora Brandt', '2024-03-04', 300, 2), (6, 'Ulf Ruud', '2024-03-05', 130, 4),
  (7, 'Carl Embry', '2024-03-05', 60, 1), (8, 'Erik Sund', '2024-03-06', 45, 5),
  (9, 'Frida Nord', '2024-03-07', 110, 3), (10, 'Gustav Holm', '2024-03-08', 75, 1),
  (11, 'Hanna Lund', '2024-03-08', 180, 2), (12, 'Ivo Kuhn', '2024-03-09', 99, 4);

insert into iviews (name, caption, blobno, props) values ('iv_sales', 'Sales list', 1,
  '<root><iview cat="iview" hideprojname="True"><a0>iv_sales</a0><a2>Sales list</a2><a32>1</a32><a3>iv_sale</a3>'
  '<b1>Arial</b1><b2>10</b2><b9>Sales list</b9><b10>From the sample</b10><b15>End of list</b15><b16>Wyvern Demo</b16><b36>Center</b36><b37>Left</b37></iview>'
  '<comps><c1 hint="New" caption="New sale"/><c2 hint="Print" caption="Print"/><t1 cat="txt" caption="From :pmin to :pmax"/><c3 hint="Secret" caption="Hidden"/><c4 task="tasks" caption="Tasks"/></comps><actions><approve desc="Approve the sale"/></actions>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.ivid, s.region, s.city, s.amount from iv_sales s where s.amount &gt;= :pmin and s.amount &lt;= :pmax order by s.ivid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '<region cat="querycol"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>80</a17></region>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '<dbl cat="column"><a2>dbl</a2><a3>Double</a3><a4>Numeric</a4><a5>2</a5><a6>amount * 2</a6><a17>90</a17></dbl>'
  '<pmin cat="params"><a0>pmin</a0><a2>Minimum</a2><a4>Numeric</a4><a21>true</a21><a6>1</a6></pmin>'
  '<pmax cat="params"><a0>pmax</a0><a2>Maximum</a2><a4>Numeric</a4><a21>true</a21><a6>pmin + 2999</a6></pmax>'
  '<hyperlinks cat="hyperlinks"><h1 source="city" sname="citycard" pop="true" load="False"><p n="pcity" v=":city"/></h1></hyperlinks>'
  '</root>');
insert into iviews (name, caption, blobno, props) values ('iv_groups', 'Sales by region and city', 1,
  '<root><iview cat="iview"><a0>iv_groups</a0><a2>Sales by region and city</a2><a32>1</a32><a11>true</a11></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.ivid, s.region, s.city, s.amount from iv_sales s where s.ivid % 500 = 0 order by s.region, s.city, s.ivid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '<region cat="querycol"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>80</a17></region>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a8>true</a8><a17>90</a17></amount>'
  '<st1 cat="subtotals"><a1>region</a1><a4>Head {region}</a4><a5>Foot {region}</a5><a12>region</a12><a13>0</a13></st1>'
  '<st2 cat="subtotals"><a1>city</a1><a4>Head {city}</a4><a5>Foot {city}</a5><a12>city</a12><a13>1</a13></st2>'
  '</root>');
insert into iviews (name, caption, blobno, props) values ('iv_multi', 'Selected cities', 1,
  '<root><iview cat="iview"><a0>iv_multi</a0><a2>Selected cities</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.ivid, s.city from iv_sales s where s.city in (select selection from vlxselectionc) and s.ivid % 250 = 0 order by s.ivid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>'
  '<pcity cat="params"><a0>pcity</a0><a2>Cities</a2><a4>Character</a4><a13>multi select</a13></pcity>'
  '</root>');
insert into iviews (name, caption, blobno, props) values ('iv_broken', 'Failing statement', 1,
  '<root><iview cat="iview"><a0>iv_broken</a0><a2>Failing statement</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select n.ivid from iv_nosuchtable n order by n.ivid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '</root>');
create table iv_codea (code varchar(10) primary key, va numeric(14,2));
insert into iv_codea (code, va) values ('01', 1), ('10', 10), ('9', 9);
create table iv_codeb (code varchar(10) primary key, vb numeric(14,2));
insert into iv_codeb (code, vb) values ('1', 100), ('9', 900);

insert into iviews (name, caption, blobno, props) values ('iv_mergec', 'Codes of two lists', 1,
  '<root><iview cat="iview"><a0>iv_mergec</a0><a2>Codes of two lists</a2><a32>1</a32></iview>'
  '<qa cat="sql"><a1>qa</a1><a2>select code, code as codea, va from iv_codea order by code</a2><a3>code</a3><a4>ReportSQL</a4></qa>'
  '<qb cat="sql"><a1>qb</a1><a2>select code, code as codeb, vb from iv_codeb order by code</a2><a3>code</a3><a4>ReportSQL</a4></qb>'
  '<codea cat="querycol"><a1>qa</a1><a2>codea</a2><a3>Code A</a3><a4>Character</a4><a5>0</a5><a17>80</a17></codea>'
  '<va cat="querycol"><a1>qa</a1><a2>va</a2><a3>A</a3><a4>Numeric</a4><a5>2</a5><a17>80</a17></va>'
  '<codeb cat="querycol"><a1>qb</a1><a2>codeb</a2><a3>Code B</a3><a4>Character</a4><a5>0</a5><a17>80</a17></codeb>'
  '<vb cat="querycol"><a1>qb</a1><a2>vb</a2><a3>B</a3><a4>Numeric</a4><a5>2</a5><a17>80</a17></vb>'
  '</root>');
insert into iviews (name, caption, blobno, props) values ('iv_acc', 'Named sales', 1,
  '<root><iview cat="iview"><a0>iv_acc</a0><a2>Named sales</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select custname, saledate, amount, qty from acc_sales where id between 1 and 6 order by id</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<custname cat="querycol"><a1>q1</a1><a2>custname</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5><a17>120</a17></custname>'
  '<saledate cat="querycol"><a1>q1</a1><a2>saledate</a2><a3>Date</a3><a4>Date/Time</a4><a5>0</a5><a17>80</a17></saledate>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '<qty cat="querycol"><a1>q1</a1><a2>qty</a2><a3>Qty</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></qty>'
  '</root>');
insert into iviews (name, caption, blobno, props) values ('iv_accname', 'Named sales by name', 1,
  '<root><iview cat="iview"><a0>iv_accname</a0><a2>Named sales by name</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select custname, amount from acc_sales order by custname</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<custname cat="querycol"><a1>q1</a1><a2>custname</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5><a17>120</a17></custname>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '</root>');
insert into iviews (name, caption, blobno, props)
  select 'iv sales ü', caption, blobno, replace(props, '<a0>iv_accname</a0>', '<a0>iv sales ü</a0>')
  from iviews where name = 'iv_accname';

insert into iviews (name, caption, blobno, props) values ('iv_token', 'Token and seed', 1,
  '<root><iview cat="iview"><a0>iv_token</a0><a2>Token and seed</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.ivid, coalesce(:ptoken, '''') as mytoken, coalesce(:pseed, '''') as myseed, coalesce(:pregions, '''') as regions from iv_sales s where s.ivid = 500</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '<mytoken cat="querycol"><a1>q1</a1><a2>mytoken</a2><a3>Token</a3><a4>Character</a4><a5>0</a5><a17>80</a17></mytoken>'
  '<myseed cat="querycol"><a1>q1</a1><a2>myseed</a2><a3>Seed</a3><a4>Character</a4><a5>0</a5><a17>80</a17></myseed>'
  '<regions cat="querycol"><a1>q1</a1><a2>regions</a2><a3>Regions</a3><a4>Character</a4><a5>0</a5><a17>80</a17></regions>'
  '<ptoken cat="params"><a0>ptoken</a0><a2>Token</a2><a4>Character</a4></ptoken>'
  '<pseed cat="params"><a0>pseed</a0><a2>Seed</a2><a4>Character</a4></pseed>'
  '<pregions cat="params"><a0>pregions</a0><a2>Regions</a2><a4>Character</a4></pregions>'
  '</root>');

insert into vxuseraccess (rname, sname, stype, blobno, props) values
  ('sales', 'iv_token', 'i', 1, '<root></root>'),
  ('sales', 'iv_sales', 'i', 1, '<root></root>'),
  ('viewer', 'iv_sales', 'i', 1, '<root><comps><c3 a="h"/><c2 a="d"/></comps></root>'),
  ('sales', 'iv_groups', 'i', 1, '<root></root>'),
  ('sales', 'iv_multi', 'i', 1, '<root></root>'),
  ('sales', 'iv_broken', 'i', 1, '<root></root>'),
  ('sales', 'iv_acc', 'i', 1, '<root></root>'),
  ('sales', 'iv_accname', 'i', 1, '<root></root>'),
  ('sales', 'iv sales ü', 'i', 1, '<root></root>'),
  ('sales', 'iv_mergec', 'i', 1, '<root></root>');

insert into vxlanguage (sname, dispname, compname, compcaption, comphint, fontname, fontsize) values
  ('iiv_sales', 'tamil', 'amount', 'Amount (ta)', '', 'Latha', 10);

insert into vxmconnections (sessionid, username, usergroup, usergroupno, userroles, pageaccess,
  project, appvars, logintime) values
  ('SESS-IV-NODEF', 'demo', 'sales', '2', 'nodefault', '', 'wyvdemo,english', '', '2026-01-05');
insert into vxmaudit (sessionid, username, logintime, logouttime, ipaddress) values
  ('SESS-IV-NODEF', 'demo', '2026-01-05', null, '127.0.0.1');
